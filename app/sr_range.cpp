/*
 * Measures the time to frame lock at each symbol rate of a range and reports the span of rates
 * that locked. The set-up leaves the carrier in the global start_up_rxf, which the loop changes to
 * move the tuner off the carrier and back, and the rate in symb_rate. Each finished try goes into
 * one list, and the summary, points file, picture and JSON line are all made from that list. The
 * set-up's carrier and rate are put back before any result is written.
 */
#include "app/sr_range.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/merit_runs.h"
#include "app/capture.h"
#include "app/lock_stats.h"
#include "app/noui_setup.h"
#include "app/plot.h"
#include "app/progress.h"
#include "app/report.h"
#include "app/threshold.h"
#include "charts/histogram_chart.h"
#include "control/startup.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "monitor/measure.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/signals.h"
#include "platform/files/number_text.h"

namespace app {
namespace {

using platform::fixed;

// An empty lock_ms means the rate was tried and did not lock in time, which is a result and not an
// error.
struct RateTry {
  double msps = 0;
  std::optional<double> lock_ms;
};

}  // namespace

int run_sr_range(const Options& o, int iic_bus_speed, merit::SimCommand sim_command) {
  std::unique_ptr<merit::Channel> channel;
  if (const int status = start_signal_mode(o, iic_bus_speed, std::move(sim_command), &channel)) return status;
  // Each rate is a search of its own: the capture map's timeout fits, the
  // model locking within about 100 ms well above its threshold.
  const int timeout_ms = o.lock_timeout_ms.value_or(kCaptureTimeoutMs);
  // Copied before the loop, which overwrites start_up_rxf; the restore after it needs both values.
  const double carrier_hz = start_up_rxf, rate_sps = symb_rate;
  // The detour is at least 60 MHz from the carrier: a carrier at 1000 MHz is 50 MHz from 950, so
  // it goes to 2150, while one at 1500 MHz goes to 950.
  const double away = std::abs(carrier_hz - 950e6) < 60e6 ? 2150e6 : 950e6;
  const std::vector<double> rates = o.sr_range.values();
  std::vector<RateTry> tries;
  for (const double msps : rates) {
    if (platform::stop_signal() != 0) break;
    progress("sr range: rate " + std::to_string(tries.size() + 1) + " of " + std::to_string(rates.size()) + ", " +
             fixed(msps, 3) + " MS/s");
    if (const std::string why = channel->set(merit::Setting::SymbolRate, msps); !why.empty()) {
      clear_progress();
      return say(1, "--sr-range: at " + fixed(msps, 3) + " MS/s: " + why);
    }
    if (set_symbolr(msps * 1e6) != 0) {
      clear_progress();
      return say(1, "--sr-range: the symbol rate " + fixed(msps, 3) + " MS/s cannot be programmed");
    }
    start_up_rxf = away;
    tune_start_up_frequency();
    platform::wait_ms(5);
    start_up_rxf = carrier_hz;
    // Taken before the tune back, so the lock time includes the tuning itself.
    const uint64_t t0 = platform::now_us();
    tune_start_up_frequency();
    const std::optional<double> ms = merit_runs::lock_after(t0, timeout_ms);
    // Checked before the try is recorded, or a device that stopped answering would count as a rate
    // without lock.
    if (const std::string why = merit_runs::device_failed(); !why.empty()) {
      clear_progress();
      return say(1, "--sr-range: at " + fixed(msps, 3) + " MS/s: " + why);
    }
    // A stop during the wait may have cut the search short, so this try is dropped.
    if (platform::stop_signal() != 0) break;
    tries.push_back({msps, ms});
  }
  clear_progress();
  // The carrier and the module are left at the set-up's rate.
  channel->set(merit::Setting::SymbolRate, rate_sps / 1e6);
  set_symbolr(rate_sps);
  start_up_rxf = carrier_hz;
  tune_start_up_frequency();
  if (platform::stop_signal() != 0) return 1;

  std::optional<double> lowest, highest;
  int locked = 0;
  // Compares values and not positions, so the range may run downwards. Rates between the two ends
  // may have failed: locks at 1 and 3 but not 2 give lowest 1, highest 3.
  for (const auto& t : tries) {
    if (!t.lock_ms) continue;
    ++locked;
    if (!lowest || t.msps < *lowest) lowest = t.msps;
    if (!highest || t.msps > *highest) highest = t.msps;
  }
  // Past this return at least one rate locked, so lowest and highest hold values and can be
  // dereferenced below.
  if (locked == 0)
    return say(1, "--sr-range: no rate from " + fixed(o.sr_range.from, 3) + " to " + fixed(o.sr_range.to, 3) +
                      " MS/s locked within " + std::to_string(timeout_ms) + " ms at " + fixed(carrier_hz / 1e6, 3) +
                      " MHz");
  if (!o.points_csv.empty()) {
    std::string rows = std::string(kSrRangeHeader) + "\n";
    for (const auto& t : tries)
      rows += fixed(t.msps, 3) + "," + (t.lock_ms ? "1," + fixed(*t.lock_ms, 0) : std::string("0,")) + "\n";
    if (!write_whole(o.points_csv, rows)) return 3;
  }
  bool picture_ok = true;
  if (!o.png.empty()) {
    charts::Histogram h;
    h.title = "Symbol-rate range at " + fixed(carrier_hz / 1e6, 3) + " MHz: lock time at each rate";
    h.x_label = "symbol rate [MS/s]";
    h.y_label = "lock time [ms]";
    const double step = o.sr_range.step;
    // Half a step lower, so that each bar is centred on its rate. For 1 to 5 by 2, lo is 0 and
    // there are 3 bins; rate 3 falls in bin (3 - 0 - 1) / 2 = 1.
    h.lo = std::min(o.sr_range.from, o.sr_range.to) - step / 2;
    h.bin_width = step;
    h.counts.assign(static_cast<std::size_t>(std::llround((std::abs(o.sr_range.to - o.sr_range.from)) / step)) + 1, 0);
    for (const auto& t : tries) {
      const auto bin = static_cast<std::size_t>(std::llround((t.msps - h.lo - step / 2) / step));
      // At least 1, so that a lock rounding to 0 ms still shows a bar; an empty bin means no lock.
      if (bin < h.counts.size() && t.lock_ms) h.counts[bin] = std::max(1L, std::lround(*t.lock_ms));
    }
    h.markers.emplace_back(*lowest, "low");
    h.markers.emplace_back(*highest, "high");
    h.notes.push_back("locks from " + fixed(*lowest, 3) + " to " + fixed(*highest, 3) + " MS/s (dotted): " +
                      std::to_string(locked) + " of " + std::to_string(tries.size()) + " rates");
    h.notes.push_back("no bar: no lock within " + std::to_string(timeout_ms) + " ms of a retune from " +
                      fixed(away / 1e6, 0) + " MHz");
    charts::draw_histogram(h);
    picture_ok = save_picture(o.png);
  }
  std::printf("{\"lowest_msps\": %s, \"highest_msps\": %s, \"rates\": %zu, \"locked\": %d, \"lock_timeout_ms\": %d}\n",
              fixed(*lowest, 3).c_str(), fixed(*highest, 3).c_str(), tries.size(), locked, timeout_ms);
  std::fflush(stdout);
  return picture_ok ? 0 : 3;
}

}  // namespace app
