// One monitoring pass as the log holds it: the reading the pass published
// (globals/reading.h), under the names the log's code uses.
#pragma once
#include "globals/reading.h"

namespace measurement {

using reading::has;
using reading::kEmpty;
using reading::Reading;

}  // namespace measurement
