/*
 * Turns monitoring passes, events and pauses into log rows, flushes and observer calls, through
 * three callbacks registered as one data_out listener. The callbacks share one static Recording,
 * so there is one recording at a time. Starting fills it before listening begins; stopping
 * detaches the listener before the observer is dropped and the log closed.
 */
#include "measurement/recorder.h"

#include "globals/data_out.h"
#include "measurement/log.h"
#include "platform/clock.h"

namespace measurement {
namespace {

struct Recording {
  LogWriter log;
  Observer* observer = nullptr;
};

Recording& recording() {
  static Recording r;
  return r;
}

double seconds(uint64_t us) { return static_cast<double>(us) / 1e6; }

void on_pass() {
  auto& r = recording();
  const Reading& pass = reading::latest();
  r.log.row(pass, platform::now_us());
  if (r.observer) r.observer->pass(pass);
}

void on_event(const char* text) {
  auto& r = recording();
  // Read once, so the log row and the observer carry the same time.
  const uint64_t now = platform::now_us();
  r.log.event(seconds(now), text, now);
  if (r.observer) r.observer->event(seconds(now), text);
}

void on_pause() { recording().log.flush_now(platform::now_us()); }

const data_out::Listener listener{on_pass, on_event, on_pause};

}  // namespace

bool start_recording(const std::string& log_path, Observer* observer, std::string* error) {
  auto& r = recording();
  if (!log_path.empty() && !r.log.open(log_path, platform::clock_kind() == platform::ClockKind::Real, error))
    return false;
  r.observer = observer;
  // Comes last, so no callback meets a half-prepared recording.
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
