/*
 * Measures how far off in carrier and symbol rate the demodulator still locks, over a grid of both
 * errors. The set-up fixes the nominal carrier and rate, capture_map runs the tries around them,
 * and the nominal values are then put back before anything is reported. The reach is worked out
 * from the finished map and feeds both the picture and the JSON. Output comes in the order cells,
 * picture, JSON.
 */
#include "app/capture.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/lock_stats.h"
#include "app/noui_setup.h"
#include "app/plot.h"
#include "app/progress.h"
#include "app/report.h"
#include "charts/capture_chart.h"
#include "control/startup.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "merit/capture.h"
#include "monitor/measure.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/signals.h"
#include "stv0299/stv0299.h"
#include "platform/files/number_text.h"

namespace app {
namespace {

using platform::fixed;

}  // namespace

int run_capture(const Options& o, int iic_bus_speed) {
  // Tested before the module is touched, so a refused picture path does not cost a whole run.
  if (const int status = check_picture_path(o.png)) return status;
  if (const int status = set_up_module(o, iic_bus_speed)) return status;
  const int timeout_ms = o.lock_timeout_ms.value_or(kCaptureTimeoutMs);
  const double carrier_hz = start_up_rxf, rate_sps = symb_rate;
  const double away = merit_runs::away_hz(carrier_hz);
  const merit_runs::CaptureGrid grid{o.capture_offset_mhz, o.capture_ppm, o.capture_offsets, o.capture_errors,
                                     o.capture_tries};
  std::string why;
  const merit::CaptureMap map =
      merit_runs::capture_map(carrier_hz, rate_sps, grid, timeout_ms, [](const std::string& t) { progress(t); }, &why);
  if (!why.empty()) {
    clear_progress();
    return say(1, "--capture: " + why);
  }
  clear_progress();
  // The module is left as the set-up made it.
  set_symbolr(rate_sps);
  // The tuning call takes no argument, so the carrier goes back into the global first.
  start_up_rxf = carrier_hz;
  tune_start_up_frequency();
  // Checked after the retune, so that a stopped run which reported no failure also leaves the
  // module at its nominal carrier; nothing is written then.
  if (platform::stop_signal() != 0) return 1;

  const merit::CaptureReach reach = merit::capture_reach(map);
  long locked = 0;
  for (const auto& c : map.cells) locked += c.locked;
  if (locked == 0)
    return say(1, "--capture: no try locked within " + std::to_string(timeout_ms) + " ms at " +
                      fixed(carrier_hz / 1e6, 3) + " MHz, " + fixed(rate_sps / 1e6, 3) + " MS/s");

  if (!o.points_csv.empty()) {
    const std::string rows = merit_runs::cells_csv(map);
    if (!write_whole(o.points_csv, rows)) return 3;
  }
  // A failed picture does not hold back the JSON; it only turns the exit status into 3. A failed
  // points file has already returned above.
  bool picture_ok = true;
  if (!o.png.empty()) {
    charts::CaptureChart chart;
    chart.title = "Capture map at " + fixed(carrier_hz / 1e6, 3) + " MHz, " + fixed(rate_sps / 1e6, 3) + " MS/s, " +
                  std::to_string(o.capture_tries) + " tries a cell";
    chart.offsets_mhz = map.offsets_mhz;
    chart.errors_ppm = map.errors_ppm;
    for (const auto& c : map.cells) chart.rates.push_back(c.rate());
    chart.reach_mhz = reach.offset_mhz;
    chart.reach_ppm = reach.error_ppm;
    // Either reach may have no value, and is then shown as a dash.
    chart.notes.push_back("locks in >= 95 % of tries out to " +
                          (reach.offset_mhz ? "+-" + fixed(*reach.offset_mhz, 3) + " MHz" : std::string("-")) +
                          " and " + (reach.error_ppm ? "+-" + fixed(*reach.error_ppm, 1) + " ppm" : std::string("-")) +
                          " (dotted)");
    chart.notes.push_back("lock timeout " + std::to_string(timeout_ms) + " ms; each try a retune from " +
                          fixed(away / 1e6, 0) + " MHz");
    charts::draw_capture(chart);
    picture_ok = save_picture(o.png);
  }
  std::printf("%s\n", merit::capture_json(map, reach, o.capture_tries, timeout_ms).c_str());
  std::fflush(stdout);
  return picture_ok ? 0 : 3;
}

}  // namespace app
