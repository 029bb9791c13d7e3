/*
 * Feeds one log writer, shared by the whole process, from the data_out callbacks: passes become
 * rows, events become event rows, and a pause flushes the buffer. The log is opened before
 * listening starts and closed after it stops, so callbacks meet an open log unless a write error
 * has ended it.
 */
#include "measurement/recorder.h"

#include "globals/data_out.h"
#include "measurement/log.h"
#include "platform/runtime/clock.h"

namespace measurement {
namespace {

class Recording final : public data_out::Listener {
 public:
  LogWriter log;

  void pass(const reading::Pass& p) override {
    const uint64_t now = platform::now_us();
    // Frame sync going and coming back is an event of its own, apart from
    // the tuner's unlock/lock caution line.
    if (const char* told = reading::sync_event(p.sync)) log.event(p.reading.t_s, told, now);
    log.row(p.reading, now);
  }
  void event(double t_s, std::string_view text) override { log.event(t_s, text, platform::now_us()); }
  void pause() override { log.flush_now(platform::now_us()); }
};

Recording& recording() {
  static Recording r;
  return r;
}

}  // namespace

bool start_recording(const std::string& log_path, std::string* error) {
  if (log_path.empty()) return true;
  auto& r = recording();
  if (!r.log.open(log_path, platform::clock_kind() == platform::ClockKind::Real, error)) return false;
  data_out::listen(&r);
  return true;
}

bool stop_recording() {
  auto& r = recording();
  data_out::unlisten(&r);
  return r.log.close();
}

void pause_recording(bool paused) {
  auto& r = recording();
  // Resuming listens only if the log is open, so a run without a log, or one whose log stopped on
  // a write error, stays unregistered.
  if (paused) data_out::unlisten(&r);
  else if (r.log.is_open()) data_out::listen(&r);
}

}  // namespace measurement
