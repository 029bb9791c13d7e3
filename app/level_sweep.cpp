/*
 * Steps a channel's output level through a range, records both AGC readings at each step and turns
 * the usable stretch into a calibration file; it also loads such a file for other runs.
 * start_signal_mode supplies the channel that level_steps_here drives, and choose_points then
 * decides which steps count. The kept steps give the ranges for the picture and the JSON, while
 * the points file lists the others too.
 */
#include "app/level_sweep.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "control/merit_runs.h"
#include "app/lock_stats.h"
#include "app/noui_setup.h"
#include "app/plot.h"
#include "app/progress.h"
#include "app/report.h"
#include "app/threshold.h"
#include "charts/level_chart.h"
#include "globals/settings.h"
#include "merit/level.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/signals.h"
#include "stv0299/stv0299.h"
#include "platform/files/number_text.h"

namespace app {
namespace {

using platform::fixed;

// A name as a JSON string's text.
std::string json_text(const std::string& s) {
  // Quotes and backslashes get a backslash in front and control characters are dropped, so a"b
  // becomes a\"b. The cast keeps bytes from 0x80 up, which would be negative where char is signed.
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  return out;
}

}  // namespace

int load_level_cal(const Options& o) {
  if (o.level_cal.empty()) return 0;
  merit::LevelCal cal;
  std::string error;
  if (!merit::read_level_cal(o.level_cal, &cal, &error)) return say(2, error);
  // Reached only after a successful read, so a faulty file never becomes the run's calibration.
  merit::use_level_cal(std::move(cal));
  return 0;
}

int run_level_sweep(const Options& o, int iic_bus_speed, merit::SimCommand sim_command) {
  std::unique_ptr<merit::Channel> channel;
  if (const int status = start_signal_mode(o, iic_bus_speed, std::move(sim_command), &channel)) return status;
  const double carrier_hz = start_up_rxf;
  platform::wait_ms(merit_runs::kLevelFirstSettleMs);

  const std::vector<double> levels = merit::sweep_levels(o.level_from_dbm, o.level_to_dbm, o.level_step_db);
  std::vector<merit::LevelStep> steps;
  const std::string why =
      merit_runs::level_steps_here(levels, *channel, [](const std::string& line) { progress(line); }, &steps);
  clear_progress();
  if (!why.empty()) return say(1, "--level-sweep: " + why);
  if (platform::stop_signal() != 0) return 1;

  const int kept = merit::choose_points(steps);
  // A stretch needs two ends; with a single kept point lo and hi would be the same level.
  if (kept < 2)
    return say(1, "--level-sweep: " + merit_runs::no_calibrated_stretch(steps));
  double lo = 0, hi = 0, agc_lo = 0, agc_hi = 0;
  bool first = true;
  for (const auto& s : steps) {
    if (!s.kept) continue;
    // The first kept step sets all four figures. After that hi follows the latest kept step, while
    // the AGC ends are a true minimum and maximum, since AGC1 may fall as the level rises. Kept
    // steps of -60, -58 and -56 dBm with AGC1 at 200, 180 and 150 give -60 to -56 and 150 to 200.
    if (first) lo = s.level_dbm, agc_lo = agc_hi = s.agc1;
    hi = s.level_dbm;
    agc_lo = std::min(agc_lo, s.agc1);
    agc_hi = std::max(agc_hi, s.agc1);
    first = false;
  }

  if (!o.points_csv.empty()) {
    std::string rows = std::string(kLevelStepsHeader) + "\n";
    for (const auto& s : steps)
      rows += fixed(s.level_dbm, 2) + "," + fixed(s.agc1, 2) + "," + fixed(s.agc2, 1) + "," + (s.kept ? "1" : "0") + "\n";
    if (!write_whole(o.points_csv, rows)) return 3;
  }
  // The calibration is the mode's real product, so failing to write it ends the run before the
  // picture and the JSON. A failed picture still lets the JSON out, with status 3.
  if (!write_whole(o.level_out, merit::level_cal_csv(steps))) return 3;
  bool picture_ok = true;
  if (!o.png.empty()) {
    charts::LevelChart chart;
    chart.title = "Level sweep at " + fixed(carrier_hz / 1e6, 3) + " MHz: the AGCs against the input level";
    for (const auto& s : steps) chart.steps.push_back({s.level_dbm, s.agc1, s.agc2, s.kept});
    chart.lo_dbm = lo;
    chart.hi_dbm = hi;
    chart.notes.push_back("calibrated " + fixed(lo, 2) + " to " + fixed(hi, 2) + " dBm: " + std::to_string(kept) +
                          " points (dots), AGC1 >= " + fixed(merit::kMinAgcSlope, 0) + " count/dB");
    chart.notes.push_back(std::to_string(steps.size()) + " steps of " + fixed(o.level_step_db, 2) + " dB through " +
                          channel->name() + ", AGCs read " + std::to_string(merit_runs::kLevelReads) + " times a step");
    charts::draw_level_chart(chart);
    picture_ok = save_picture(o.png);
  }
  std::printf(
      "{\"steps\": %zu, \"from_dbm\": %s, \"to_dbm\": %s, \"step_db\": %s, \"reads\": %d, \"points\": %d, "
      "\"calibrated_dbm\": {\"min\": %s, \"max\": %s}, \"agc1\": {\"min\": %s, \"max\": %s}, \"channel\": \"%s\"}\n",
      steps.size(), fixed(o.level_from_dbm, 2).c_str(), fixed(o.level_to_dbm, 2).c_str(),
      fixed(o.level_step_db, 2).c_str(), merit_runs::kLevelReads, kept, fixed(lo, 2).c_str(), fixed(hi, 2).c_str(),
      fixed(agc_lo, 2).c_str(), fixed(agc_hi, 2).c_str(), json_text(channel->name()).c_str());
  std::fflush(stdout);
  return picture_ok ? 0 : 3;
}

}  // namespace app
