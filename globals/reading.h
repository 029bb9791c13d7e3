// The reading: every quantity of the "Information" and "Status" boards, as
// the boards show it, at full precision. The monitoring passes and the
// set-up write it through the boards' setters (globals/status_boards.h),
// which keep each board cell and its quantity together.
//
// Every output (the log row, the instrument's answers, the metrics page, the
// summaries) reads one snapshot: the last completed pass, taken when the pass
// completes, before anything it waits for afterwards. A device failure
// replaces the snapshot with the withheld reading at once, so no output goes
// on showing figures the boards no longer show.
//
// A quantity the boards show as a placeholder ("----", or before the first
// pass) is empty here: NaN for a number (test with has()), -1 for a flag, ""
// for the code rate. The code rate is empty too until the puncture rate is
// found, though the board shows the rate the search stands at. Units: rx_mhz
// and offset_mhz MHz, sr_msps MS/s, snr_db dB, ber a ratio, uncor blocks, efs
// seconds, agc1 and agc2 the demodulator's raw AGC integrators,
// car/fsync/prf/ip0 0 or 1.
#pragma once
#include <cmath>
#include <cstdint>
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
  // Es/N0 above the QEF threshold of the code rate found (merit/figures.h);
  // empty without frame lock or code rate. Not on the boards.
  double margin_db = kEmpty;
  // The input level from AGC1 through the run's level calibration
  // (merit/level.h); empty without one, or outside the span it covers.
  double level_dbm = kEmpty;
};

inline bool has(double v) { return !std::isnan(v); }

// What a pass did to frame sync, decided once for every output: a pass
// without the lock after one with it loses it, the first pass with it again
// after a loss regains it. A placeholder (a device failure) counts as not
// locked.
enum class Sync { Kept, Lost, Regained };
// The log's event text of a change ("sync-lost", "sync"), null for Kept.
const char* sync_event(Sync s);

// The rule, pass by pass; complete_pass() keeps the run's one.
class SyncRule {
 public:
  Sync pass(int fsync);

 private:
  int last_ = -1;
  bool lost_ = false;
};

// One completed pass as its consumers are told of it.
struct Pass {
  Reading reading;
  Sync sync = Sync::Kept;
  // What the error counter counted in the pass: bits and the errors among
  // them (both 0 when it counted no bit errors).
  double bit_errors = 0, bits = 0;
};

// A counting period the pass read: its errors and its bits.
void count_bits(double errors, double bits);

// The snapshot: the last completed pass, or the withheld reading while a
// device has failed (all empty before the first pass).
const Reading& latest();
// How many passes have completed: a reader that polls compares it with the
// count it saw last.
std::uint64_t passes();

// The quantities as the boards show them this moment, with the
// bit-error-rate or the block cells by the error display in use (err_sw).
Reading now(double t_s);

// The boards' setters write here; nothing else should.
Reading& cells();

// Completes a pass: takes the snapshot and decides its sync change. The
// passes call it through data_out::pass_done(), which tells the listeners.
Pass complete_pass();

// A pass cut short by a device failure (a read of the demodulator failed:
// the reading holds what the previous pass read there) never completes: no
// snapshot, no reading for any output, and it counts as never begun, so that a wait
// for the pass after a change (passes_begun) does not fall behind for it.
// What it counted of the bit errors goes with it.
void abandon_pass();

// The boards have put their placeholders in for a failed device: the
// snapshot becomes what they show, without a pass.
void withheld();

// Begins a pass; how many have begun. A change made while passes_begun()
// was n shows first in the reading of pass n + 1 (passes() reaching n + 1):
// a pass already under way when it was made began before it.
void pass_begun();
std::uint64_t passes_begun();

}  // namespace reading
