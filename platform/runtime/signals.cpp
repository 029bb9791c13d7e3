#include "platform/runtime/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>


namespace platform {
namespace {

volatile std::sig_atomic_t caught = 0;
int wake_pipe[2] = {-1, -1};

void on_signal(int sig) {
  if (caught == 0) caught = sig;
  if (wake_pipe[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = write(wake_pipe[1], &c, 1);
  }
}

}  // namespace

void catch_stop_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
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

int status_after_signal(int status) { return caught != 0 ? 128 + caught : status; }

const char* stop_signal_name() {
  switch (caught) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "";
  }
}

}  // namespace platform
