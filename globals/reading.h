// The reading: every quantity of the "Information" and "Status" boards, as
// the boards show it, at full precision. The monitoring passes and the
// set-up write it through the boards' setters (globals/status_boards.h),
// which keep each board cell and its quantity together; at the end of every
// pass the reading as it stands is published: the log writes it, and any
// other reader takes it from latest() or is told of it by watch().
//
// A quantity the boards show as a placeholder ("----", or before the first
// pass) is empty here: NaN for a number (test with has()), -1 for a flag, ""
// for the code rate. Units: rx_mhz and offset_mhz MHz, sr_msps MS/s, snr_db
// dB, ber a ratio, uncor blocks, efs seconds, agc1 and agc2 the
// demodulator's raw AGC integrators, car/fsync/prf/ip0 0 or 1.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace reading {

inline constexpr double kEmpty = NAN;  // an empty number

struct Reading {
  double t_s = 0;  // clock seconds since the start of the run, at the end of the pass
  double rx_mhz = kEmpty, offset_mhz = kEmpty, sr_msps = kEmpty;  // rx and sr: what the tool is set to
  std::string cr;  // "3/4"
  double snr_db = kEmpty;
  double ber = kEmpty;    // with the bit-error-rate display
  double uncor = kEmpty;  // with the uncorrectable-block display
  double efs = kEmpty;    // error-free seconds, with the uncorrectable-block display
  int car = -1, prf = -1, fsync = -1;
  double agc1 = kEmpty, agc2 = kEmpty;
  int ip0 = -1;
};

inline bool has(double v) { return !std::isnan(v); }

// The reading of the last pass that ended (all empty before the first).
const Reading& latest();
// How many passes have ended: a reader that polls compares it with the
// count it saw last.
std::uint64_t passes();

// Calls `fn` with each new reading, at the end of the pass, until unwatch()
// with the number watch() returned. Watchers run on the pass's thread and
// should be brief: the next pass waits for them.
int watch(std::function<void(const Reading&)> fn);
void unwatch(int id);

// The quantities as the boards show them this moment, with the
// bit-error-rate or the block cells by the error display in use (err_sw).
Reading now(double t_s);

// The boards' setters write here; nothing else should.
Reading& cells();

// Ends a pass: publishes now(), tells the watchers, then whatever records
// the run (data_out::pass_done).
void pass_done();

// Begins a pass; how many have begun. A change made while passes_begun()
// was n shows first in the reading of pass n + 1 (passes() reaching n + 1):
// a pass already under way when it was made began before it.
void pass_begun();
std::uint64_t passes_begun();

}  // namespace reading
