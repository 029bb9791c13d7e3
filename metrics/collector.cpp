/*
 * Keeps running totals from monitoring passes and tracks which caution lines currently stand.
 * Passes add to the counters directly, while event texts are matched against the known caution
 * wordings to raise or clear a flag. Those flags decide both whether a failure is new and what
 * up() answers.
 */
#include "metrics/collector.h"

#include <cmath>

#include "globals/data_out.h"

namespace metrics {
namespace {

// The device a caution line belongs to; the tuner's "doesn't Lock" line is
// the tuner's too.
Device device_of(data_out::Caution line) {
  switch (line) {
    case data_out::Caution::Bus: return Device::Bus;
    case data_out::Caution::Demod: return Device::Demod;
    case data_out::Caution::Tuner:
    case data_out::Caution::Unlock: break;
  }
  return Device::Tuner;
}

}  // namespace

void Collector::pass(const reading::Pass& p) {
  const reading::Reading& r = p.reading;
  ++counters_.passes;
  if (p.sync == reading::Sync::Lost) ++counters_.lock_losses;
  // The optional totals stay empty until a pass has counted bits, which keeps "nothing measured"
  // distinct from a measured 0.
  if (p.bits > 0) {
    counters_.bits = counters_.bits.value_or(0) + static_cast<uint64_t>(std::llround(p.bits));
    counters_.bit_errors = counters_.bit_errors.value_or(0) + static_cast<uint64_t>(std::llround(p.bit_errors));
  }
  if (reading::has(r.uncor) && r.uncor >= 0) {
    counters_.uncorrectable_blocks = counters_.uncorrectable_blocks.value_or(0) + static_cast<uint64_t>(std::llround(r.uncor));
  }
}

void Collector::event(std::string_view text) {
  constexpr std::array lines{data_out::Caution::Bus, data_out::Caution::Tuner, data_out::Caution::Demod,
                             data_out::Caution::Unlock};
  for (const auto line : lines) {
    const auto i = static_cast<std::size_t>(line);
    if (text == data_out::caution_text(line, true)) {
      // Only the change from clear to standing counts, so a failure text repeated before its
      // clearing text adds one failure, not two.
      if (!standing_[i]) ++counters_.device_failures[static_cast<std::size_t>(device_of(line))];
      standing_[i] = true;
      return;
    }
    if (text == data_out::caution_text(line, false)) {
      standing_[i] = false;
      return;
    }
  }
}

// One standing caution of any kind is enough for false.
bool Collector::up() const {
  for (const bool s : standing_)
    if (s) return false;
  return true;
}

}  // namespace metrics
