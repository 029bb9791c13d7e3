// One monitoring pass as the boards show it: every quantity of the
// "Information" and "Status" boards at full precision, or empty where the
// board shows a placeholder.
#pragma once
#include <cmath>
#include <string>

namespace measurement {

inline constexpr double kEmpty = NAN;  // an empty number cell

struct Reading {
  double t_s = 0;  // clock seconds since the start of the run
  double rx_mhz = kEmpty, offset_mhz = kEmpty, sr_msps = kEmpty;
  std::string cr;  // "3/4", "" when empty
  double snr_db = kEmpty;
  double ber = kEmpty;    // with the bit-error-rate display
  double uncor = kEmpty;  // with the uncorrectable-block display
  double efs = kEmpty;
  int car = -1, prf = -1, fsync = -1;  // 0/1, -1 when empty
  double agc1 = kEmpty, agc2 = kEmpty;
  int ip0 = -1;
};

inline bool has(double v) { return !std::isnan(v); }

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

// The boards now, stamped with clock time t_s; ber or uncor and efs by the
// error display in use (err_sw).
Reading read_boards(double t_s);

}  // namespace measurement
