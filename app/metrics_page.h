// --metrics: the page started for this run, labelled with its port (the
// --port value as given, as *IDN? names it) and bench name, stopped at the
// end of the run.
#pragma once
#include <string>

#include "app/options.h"

namespace app {

// False with a one-line message when the address cannot be listened on.
bool start_metrics_page(const Options& options, const std::string& version, std::string* error);

}  // namespace app
