#include "measurement/recorder.h"

#include "globals/data_out.h"
#include "measurement/log.h"
#include "platform/runtime/clock.h"

namespace measurement {
namespace {

struct Recording {
  LogWriter log;
  Observer* observer = nullptr;
  SyncWatch sync;
};

Recording& recording() {
  static Recording r;
  return r;
}

double seconds(uint64_t us) { return static_cast<double>(us) / 1e6; }

void on_pass() {
  auto& r = recording();
  const Reading& pass = reading::latest();
  const uint64_t now = platform::now_us();
  // Frame sync going and coming back is an event of its own, apart from the
  // tuner's unlock/lock caution line.
  if (const char* told = r.sync.pass(pass.fsync)) {
    r.log.event(pass.t_s, told, now);
    if (r.observer) r.observer->event(pass.t_s, told);
  }
  r.log.row(pass, now);
  if (r.observer) r.observer->pass(pass);
}

void on_event(const char* text) {
  auto& r = recording();
  const uint64_t now = platform::now_us();
  r.log.event(seconds(now), text, now);
  if (r.observer) r.observer->event(seconds(now), text);
}

void on_pause() { recording().log.flush_now(platform::now_us()); }

const data_out::Listener listener{on_pass, on_event, on_pause};

}  // namespace

bool start_recording(const std::string& log_path, Observer* observer, std::string* error, bool append,
                     bool* not_a_log) {
  auto& r = recording();
  if (!log_path.empty() && !r.log.open(log_path, platform::clock_kind() == platform::ClockKind::Real, error, append)) {
    if (not_a_log) *not_a_log = r.log.not_a_log();
    return false;
  }
  r.observer = observer;
  r.sync = SyncWatch();
  data_out::listen(&listener);
  return true;
}

bool stop_recording() {
  data_out::listen(nullptr);
  auto& r = recording();
  r.observer = nullptr;
  return r.log.close();
}

void pause_recording(bool paused) { data_out::listen(paused ? nullptr : &listener); }

}  // namespace measurement
