#include "app/lock_stats.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// Frame lock within timeout_ms of `from`: the milliseconds, or nothing.
std::optional<double> lock_after(uint64_t from, int timeout_ms) {
  while (true) {
    const uint64_t now = platform::now_us();
    if (rd_vstatus() == 0 && lk == 1) return std::round(static_cast<double>(now - from) / 1000.0);
    if (now - from >= static_cast<uint64_t>(timeout_ms) * 1000 || platform::stop_signal() != 0) return std::nullopt;
    platform::wait_ms(1);
  }
}

std::string device_failed() {
  if (iic_error == 1) return "the bus stopped working";
  if (link_no_ack == 1) return "the demodulator stopped answering";
  if (tu_no_ack == 1) return "the tuner stopped answering";
  return "";
}

namespace {


// One try: away and back (or a Hard Reset), timed from the tuning message.
std::optional<double> one_try(bool by_reset, double target_hz, double away_hz, int timeout_ms) {
  if (by_reset) {
    n_reset(100, 10);
    platform::wait_ms(10);
    const uint64_t t0 = platform::now_us();
    with_known_pll([](auto& d) { d.send(); });
    wr_all();
    return lock_after(t0, timeout_ms);
  }
  start_up_rxf = away_hz;
  tune_start_up_frequency();
  platform::wait_ms(5);
  start_up_rxf = target_hz;
  const uint64_t t0 = platform::now_us();
  tune_start_up_frequency();
  return lock_after(t0, timeout_ms);
}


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
  const double target = start_up_rxf;
  const double away = std::abs(target - 950e6) < 60e6 ? 2150e6 : 950e6;
  lock_after(tuning_started_us(), timeout_ms);  // the set-up's own acquisition is no try
  std::vector<std::optional<double>> times;
  for (int i = 0; i < o.lock_tries && platform::stop_signal() == 0; ++i) {
    times.push_back(one_try(o.lock_by_reset, target, away, timeout_ms));
    if (const std::string why = device_failed(); !why.empty()) {
      clear_progress();
      return say(1, "--lock-stats: try " + std::to_string(i + 1) + ": " + why);
    }
    progress("lock-stats: try " + std::to_string(i + 1) + " of " + std::to_string(o.lock_tries) + ", " +
             ms_text(times.back()));
  }
  clear_progress();
  if (platform::stop_signal() != 0) return 1;
  const merit::LockStats s = merit::lock_stats(times);
  if (s.locked == 0) return say(1, "--lock-stats: no try locked within " + std::to_string(timeout_ms) + " ms");

  if (!o.points_csv.empty()) {
    std::string rows = std::string(kTriesHeader) + "\n";
    for (std::size_t i = 0; i < times.size(); ++i) {
      char line[64];
      if (times[i]) std::snprintf(line, sizeof line, "%zu,%.0f,1\n", i + 1, *times[i]);
      else std::snprintf(line, sizeof line, "%zu,,0\n", i + 1);
      rows += line;
    }
    if (!write_whole(o.points_csv, rows)) return 3;
  }
  bool picture_ok = true;
  if (!o.png.empty()) {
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
    std::snprintf(note, sizeof note, "locked %d of %d within %d ms (%.1f %%); max %s", s.locked, s.tries, timeout_ms,
                  100.0 * s.success_rate, ms_text(s.max_ms).c_str());
    h.notes.push_back(note);
    charts::draw_histogram(h);
    picture_ok = save_picture(o.png);
  }
  std::printf("%s\n", merit::lock_stats_json(s, timeout_ms, o.lock_by_reset ? "reset" : "retune").c_str());
  std::fflush(stdout);
  return picture_ok ? 0 : 3;
}

}  // namespace app
