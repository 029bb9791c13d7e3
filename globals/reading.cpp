/*
 * Keeps the live cells apart from the snapshot outputs read. Setters fill the cells, now() derives
 * a reading from a copy of them, and complete_pass() stores that as the latest, while withheld()
 * replaces it without counting a pass or advancing the sync rule.
 */
#include "globals/reading.h"

#include <utility>

#include "globals/settings.h"
#include "merit/figures.h"
#include "merit/level.h"
#include "platform/runtime/clock.h"

namespace reading {
namespace {

struct State {
  Reading cells;
  Reading latest;
  std::uint64_t passes = 0;
  std::uint64_t begun = 0;
  SyncRule sync;
  double bit_errors = 0, bits = 0;  // counted since the last pass completed
};

State& state() {
  static State s;
  return s;
}

double clock_seconds() { return static_cast<double>(platform::now_us()) / 1e6; }

}  // namespace

// For fsync 1, 0, -1, 1 this gives Kept, Lost, Kept, Regained; the first lock of a run is Kept
// because nothing was lost before it.
Sync SyncRule::pass(int fsync) {
  Sync s = Sync::Kept;
  if (last_ == 1 && fsync != 1) s = Sync::Lost;
  else if (lost_ && fsync == 1) s = Sync::Regained;
  if (s != Sync::Kept) lost_ = fsync != 1;
  last_ = fsync;
  return s;
}

const char* sync_event(Sync s) {
  switch (s) {
    case Sync::Lost: return "sync-lost";
    case Sync::Regained: return "sync";
    case Sync::Kept: break;
  }
  return nullptr;
}

const Reading& latest() { return state().latest; }

std::uint64_t passes() { return state().passes; }

void pass_begun() { ++state().begun; }
std::uint64_t passes_begun() { return state().begun; }

Reading now(double t_s) {
  Reading r = state().cells;
  r.t_s = t_s;
  // The board shows the rate the search stands at; a script reads only the
  // rate found.
  if (r.prf != 1) r.cr.clear();
  // Follows the clearing of the code rate, so a rate still being searched gives no margin.
  r.margin_db = merit::link_margin_db(r.snr_db, r.cr, r.fsync);
  r.level_dbm = merit::input_level_dbm(r.agc1);
  if (err_sw == 0) {
    r.uncor = r.efs = kEmpty;
  } else {
    r.ber = kEmpty;
  }
  return r;
}

Reading& cells() { return state().cells; }

Pass complete_pass() {
  auto& s = state();
  Pass p;
  p.reading = now(clock_seconds());
  p.sync = s.sync.pass(p.reading.fsync);
  // Reading and zeroing together starts the next pass's count at 0.
  p.bit_errors = std::exchange(s.bit_errors, 0);
  p.bits = std::exchange(s.bits, 0);
  s.latest = p.reading;
  ++s.passes;
  return p;
}

void count_bits(double errors, double bits) {
  state().bit_errors += errors;
  state().bits += bits;
}

void abandon_pass() {
  auto& s = state();
  // The guard keeps the unsigned count from dropping below the completed passes: 5 begun and 4
  // completed becomes 4, and 4 and 4 stays.
  if (s.begun > s.passes) --s.begun;
  s.bit_errors = s.bits = 0;
}

void withheld() { state().latest = now(clock_seconds()); }

}  // namespace reading
