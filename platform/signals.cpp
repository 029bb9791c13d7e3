/*
 * Turns SIGINT and SIGTERM into an event the run handles at its next key poll. The handler only
 * notes the signal and writes a byte to a pipe, whose read end lets a waiting caller wake. A key
 * source then ends the run or offers one space key.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "platform/keyboard.h"
#include "platform/run.h"

namespace platform {
namespace {

volatile std::sig_atomic_t caught = 0;
int wake_pipe[2] = {-1, -1};

void on_signal(int sig) {
  // The first signal is kept, so a second cannot change the exit status.
  if (caught == 0) caught = sig;
  if (wake_pipe[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = write(wake_pipe[1], &c, 1);
  }
}

// Looks at the signal at each key poll.
class SignalWatch final : public KeySource {
 public:
  explicit SignalWatch(bool end_run_now) : end_run_(end_run_now) {}
  void poll() override {
    if (caught == 0 || offered_) return;
    if (end_run_) end_run(0);
    offered_ = true;
    offer_key(' ', this);
  }

 private:
  bool end_run_;
  bool offered_ = false;
};

}  // namespace

void catch_stop_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Non-blocking, so a full pipe cannot hang the handler; with -1 it skips the write.
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int stop_signal() { return caught; }

int stop_signal_fd() { return wake_pipe[0]; }

// SIGINT is 2 and gives 130; SIGTERM is 15 and gives 143.
int status_after_signal(int status) { return caught != 0 ? 128 + caught : status; }

const char* stop_signal_name() {
  switch (caught) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "";
  }
}

void end_run_on_stop_signal() {
  catch_stop_signals();
  static SignalWatch watch(true);
  attach_key_source(&watch);
}

void key_on_stop_signal() {
  catch_stop_signals();
  static SignalWatch watch(false);
  attach_key_source(&watch);
}

}  // namespace platform
