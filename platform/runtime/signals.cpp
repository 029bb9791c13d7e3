#include "platform/runtime/signals.h"

#include <fcntl.h>
#include <poll.h>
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

volatile std::sig_atomic_t stdout_gone = 0;

// SIGPIPE: when it is stdout whose reader went away (`| head -2`), the rest
// of what the run prints goes to /dev/null and the run goes on to write its
// files; a pipe of its own (a FIFO given as a log) just fails its write with
// EPIPE, which the output's writer reports.
void on_broken_pipe(int) {
  if (stdout_gone != 0) return;
  pollfd p{STDOUT_FILENO, 0, 0};
  if (poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP)) == 0) return;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  stdout_gone = 1;
}

}  // namespace

void survive_closed_stdout() {
  struct sigaction sa {};
  sa.sa_handler = on_broken_pipe;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &sa, nullptr);
}

bool stdout_closed() { return stdout_gone != 0; }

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
  // A closed terminal or a dropped ssh session: the run keeps what it has,
  // as on Ctrl-C.
  sigaction(SIGHUP, &sa, nullptr);
}

int stop_signal() { return caught; }

int stop_signal_fd() { return wake_pipe[0]; }

int status_after_signal(int status) { return caught != 0 ? 128 + caught : status; }

const char* stop_signal_name() {
  switch (caught) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "";
  }
}

}  // namespace platform
