/*
 * Times repeated lock acquisitions at one carrier and reports how long they take and how often
 * they succeed. After the set-up's own acquisition has been waited out, lock_tries returns one
 * entry for each try, empty where no lock came in time. lock_stats reduces these to the figures
 * used in the picture and the JSON, while the points file is made from the tries themselves.
 */
#include "app/lock_stats.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "control/merit_runs.h"
#include "app/noui_setup.h"
#include "app/plot.h"
#include "app/progress.h"
#include "app/report.h"
#include "charts/histogram_chart.h"
#include "control/startup.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "i2c/lpt.h"
#include "merit/lock_stats.h"
#include "monitor/measure.h"
#include "platform/files/files.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/signals.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace app {

namespace {

// A missing figure becomes a dash; 412.6 becomes 413 ms.
std::string ms_text(std::optional<double> v) {
  if (!v) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f ms", *v);
  return buf;
}

}  // namespace

int run_lock_stats(const Options& o, int iic_bus_speed) {
  if (const int status = check_picture_path(o.png)) return status;
  if (const int status = set_up_module(o, iic_bus_speed)) return status;
  const int timeout_ms = o.lock_timeout_ms.value_or(3000);
  // Read after the set-up, since it is the carrier that each retune has to come back to.
  const double target = start_up_rxf;
  merit_runs::lock_after(tuning_started_us(), timeout_ms);  // the set-up's own acquisition is no try
  std::string why;
  const std::vector<std::optional<double>> times = merit_runs::lock_tries(
      o.lock_tries, o.lock_by_reset, target, timeout_ms, [](const std::string& t) { progress(t); }, &why);
  if (!why.empty()) {
    clear_progress();
    return say(1, "--lock-stats: " + why);
  }
  clear_progress();
  if (platform::stop_signal() != 0) return 1;
  const merit::LockStats s = merit::lock_stats(times);
  // Ending here when nothing locked also protects the chart below, which reads the median and p95
  // without testing that they have a value.
  if (s.locked == 0) return say(1, "--lock-stats: no try locked within " + std::to_string(timeout_ms) + " ms");

  if (!o.points_csv.empty()) {
    const std::string rows = merit_runs::tries_csv(times);
    if (!write_whole(o.points_csv, rows)) return 3;
  }
  bool picture_ok = true;
  if (!o.png.empty()) {
    // Only tries that locked have a time to draw. The missed ones show up in the note instead,
    // through the locked count and the success rate.
    std::vector<double> ok;
    for (const auto& t : times)
      if (t) ok.push_back(*t);
    const merit::Bins b = merit::histogram(ok, 30);
    charts::Histogram h;
    char title[96];
    std::snprintf(title, sizeof title, "Lock time: %d tries by %s at %.3f MHz", s.tries,
                  o.lock_by_reset ? "Hard Reset" : "retune", target / 1e6);
    h.title = title;
    h.x_label = "lock time [ms]";
    h.lo = b.lo;
    h.bin_width = b.width;
    h.counts = b.counts;
    h.markers = {{*s.median_ms, "median " + ms_text(s.median_ms)}, {*s.p95_ms, "p95 " + ms_text(s.p95_ms)}};
    char note[128];
    // success_rate is a fraction, so 19 locks in 20 tries, 0.95, are printed as 95.0 %.
    std::snprintf(note, sizeof note, "locked %d of %d within %d ms (%.1f %%); max %s", s.locked, s.tries, timeout_ms,
                  100.0 * s.success_rate, ms_text(s.max_ms).c_str());
    h.notes.push_back(note);
    charts::draw_histogram(h);
    // A picture that cannot be saved leaves the JSON to be printed and changes only the exit
    // status, to 3.
    picture_ok = save_picture(o.png);
  }
  std::printf("%s\n", merit::lock_stats_json(s, timeout_ms, o.lock_by_reset ? "reset" : "retune").c_str());
  std::fflush(stdout);
  return picture_ok ? 0 : 3;
}

}  // namespace app
