// One monitoring pass as the log holds it: the reading the pass published
// (globals/reading.h), under the names the log's code uses.
#pragma once
#include "globals/reading.h"

namespace measurement {

using reading::has;
using reading::kEmpty;
using reading::Reading;

// Frame sync as the passes show it: a pass without the lock after one with
// it is a loss ("sync-lost"), the first pass with it again after a loss is
// "sync". A placeholder (a device failure) counts as not locked.
class SyncWatch {
 public:
  // The event this pass makes, or null.
  const char* pass(int fsync) {
    const char* told = nullptr;
    if (last_ == 1 && fsync != 1) told = "sync-lost";
    else if (lost_ && fsync == 1) told = "sync";
    if (told) lost_ = fsync != 1;
    last_ = fsync;
    return told;
  }

 private:
  int last_ = -1;
  bool lost_ = false;
};

}  // namespace measurement
