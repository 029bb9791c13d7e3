#include "app/measure.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "app/noui_setup.h"
#include "app/plot.h"
#include "app/progress.h"
#include "app/report.h"
#include "globals/data_out.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "measurement/json_lines.h"
#include "measurement/recorder.h"
#include "measurement/summary.h"
#include "monitor/recovery.h"
#include "platform/runtime/clock.h"
#include "platform/files/output.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keyscript.h"
#include "platform/runtime/signals.h"
#include "stv0299/stv0299.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace app {
namespace {

// Offers one key at the end of the measurement, so that the monitoring
// passes and the recovery, which run until a key is pending, stop there.
class Deadline final : public platform::KeySource {
 public:
  explicit Deadline(uint64_t due_us) : due_(due_us) { platform::attach_key_source(this); }
  ~Deadline() override { platform::detach_key_source(this); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  void poll() override {
    if (!offered_ && platform::now_us() >= due_) {
      offered_ = true;
      platform::offer_key(' ', this);
    }
  }
  uint64_t next_due_us() const override { return offered_ ? platform::kNever : due_; }

 private:
  uint64_t due_;
  bool offered_ = false;
};

// The summary, the status of each pass and (with --png) the trend columns.
class Measurement final : public data_out::Listener {
 public:
  Measurement() { data_out::listen(this); }
  ~Measurement() override { data_out::unlisten(this); }
  Measurement(const Measurement&) = delete;
  Measurement& operator=(const Measurement&) = delete;

  std::unique_ptr<charts::TrendColumns> trend;
  measurement::Summary summary;
  uint64_t start_us = 0;  // of the measurement, once it runs (0: the set-up)
  double seconds = 0;

  void pass(const reading::Pass& p) override {
    const measurement::Reading& r = p.reading;
    if (const char* told = reading::sync_event(p.sync)) event(r.t_s, told);  // marked on the trend
    summary.pass(p);
    if (start_us != 0 && progress_shown()) {
      char line[64];
      std::snprintf(line, sizeof line, "measuring %.1f of %g s",
                    static_cast<double>(platform::now_us() - start_us) / 1e6, seconds);
      progress(line);
    }
    if (trend) trend->add(trend_sample(r, status_.state(r)));
  }
  void event(double t_s, std::string_view text) override {
    summary.event(t_s, text);
    if (trend) add_event(*trend, status_, t_s, text);
    else status_.event(text);
  }

 private:
  measurement::StatusTracker status_;
};

// Viterbi lock within timeout_ms of clock time: the milliseconds from the
// start of the tuning message to the first look that shows it. A tuner that
// had not locked when the tuning gave up is the tuner's failure even if it
// locks later: its caution line is told then ("unlock"), and erased once its
// PLL shows lock ("lock").
std::optional<double> wait_for_lock(int timeout_ms) {
  const uint64_t start = platform::now_us();
  if (unlock_error == 1) data_out::caution(data_out::Caution::Unlock, true);
  while (true) {
    const uint64_t now = platform::now_us();
    if (unlock_error == 1) {
      int pll_locked = 0;
      with_known_pll([&](auto& d) { pll_locked = d.is_lock(); });
      if (pll_locked) {
        unlock_error = 0;
        data_out::caution(data_out::Caution::Unlock, false);
      }
    }
    if (rd_vstatus() == 0 && cf == 1 && lk == 1)
      return std::round(static_cast<double>(now - tuning_started_us()) / 1000.0);
    if (now - start >= static_cast<uint64_t>(timeout_ms) * 1000 || platform::stop_signal() != 0) return std::nullopt;
    platform::wait_ms(1);
  }
}


// The summary of a measurement a signal cut short says so.
std::string with_interrupted(std::string json) {
  if (platform::stop_signal() != 0 && !json.empty() && json.back() == '}') {
    json.pop_back();
    json += ", \"interrupted\": true}";
  }
  return json;
}

}  // namespace

bool load_measure_script(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot read (" + std::strerror(errno) + ")";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<platform::ScriptCommand> commands;
  if (!platform::parse_key_script(text.str(), path, &commands, error)) return false;
  for (const auto& c : commands) {
    if (c.kind != platform::ScriptCommand::Kind::Wait && c.kind != platform::ScriptCommand::Kind::Sim) {
      *error = path + ":" + std::to_string(c.line) + ": --measure takes only wait and sim lines";
      return false;
    }
  }
  // The script's end would end the run; the measurement ends it instead.
  platform::ScriptCommand forever;
  forever.kind = platform::ScriptCommand::Kind::Wait;
  forever.wait_ms = uint64_t{1} << 40;
  commands.push_back(forever);
  platform::start_key_script(std::move(commands), path);
  return true;
}

int run_measure(const Options& o, int iic_bus_speed) {
  if (const int status = check_picture_path(o.png)) return status;
  Measurement m;
  std::string error;
  if (!measurement::start_recording(o.log, &error)) {
    return say(3, error);
  }
  if (o.json_lines && !measurement::start_json_lines(*o.json_lines, o.json_interval_s, &error)) {
    measurement::stop_recording();
    return say(3, error);
  }
  // The lines end with the measurement, before its summary.
  auto stop_outputs = [&o] {
    const bool log_ok = measurement::stop_recording();
    const bool json_ok = !o.json_lines || measurement::stop_json_lines();
    return log_ok && json_ok;
  };
  const double seconds = o.measure_s;
  const int set_up = set_up_module(o, iic_bus_speed);
  if (set_up != 0) {
    const bool log_ok = stop_outputs();
    if (set_up == 2) return 2;
    std::printf("%s\n", with_interrupted(m.summary.json(false, std::nullopt, 0)).c_str());
    return log_ok ? 1 : 3;
  }

  const auto lock_ms = wait_for_lock(o.lock_timeout_ms.value_or(3000));
  m.summary.set_ber_after_decoder(err_src() == 2);
  const uint64_t start = platform::now_us();
  // The wall clock at clock time 0 (--utc: the trend in UTC clock time).
  const double utc_at_start =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - start / 1e6;
  const auto end = start + static_cast<uint64_t>(std::llround(seconds * 1e6));
  if (!o.png.empty()) m.trend = std::make_unique<charts::TrendColumns>(start / 1e6, end / 1e6);
  m.start_us = std::max<uint64_t>(start, 1);
  m.seconds = seconds;
  if (seconds > 0 && platform::stop_signal() == 0) {
    Deadline deadline(end);
    er_mon();
    while (platform::key_pending()) platform::key_read();
  }
  const double measured = static_cast<double>(platform::now_us() - start) / 1e6;
  const bool log_ok = stop_outputs();
  clear_progress();

  const bool locked = lock_ms.has_value();
  std::printf("%s\n", with_interrupted(m.summary.json(locked, lock_ms, measured)).c_str());
  std::fflush(stdout);
  bool picture_ok = true;
  if (m.trend) {
    char name[48];
    std::snprintf(name, sizeof name, "measure %g s", seconds);
    charts::TrendText words = trend_text(o.log.empty() ? name : base_name(o.log), m.summary);
    if (o.utc) words.utc_origin_s = utc_at_start;
    charts::draw_trend(*m.trend, words);
    picture_ok = save_picture(o.png);
  }
  if (!log_ok || !picture_ok) return 3;
  const bool clean = locked && m.summary.lock_losses() == 0 && m.summary.faults().empty();
  return clean ? 0 : 1;
}

}  // namespace app
