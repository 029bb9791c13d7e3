#include "app/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace app {
namespace {

bool enabled = false;
bool on_screen = false;
int pipe_fd = -1;  // a plan runner's: the lines go there, one a line, not to the terminal
std::chrono::steady_clock::time_point last{};

}  // namespace

void start_progress(bool quiet) {
  enabled = !quiet && isatty(STDERR_FILENO) == 1;
  // A mode run as an item of a plan tells the runner, which shows it in its own line.
  const char* fd = std::getenv(kProgressFdVariable);
  if (quiet || !fd) return;
  char* end = nullptr;
  const long n = std::strtol(fd, &end, 10);
  if (end == fd || *end != '\0' || n < 3 || n > 1000 || fcntl(static_cast<int>(n), F_GETFD) < 0) return;
  pipe_fd = static_cast<int>(n);
  // A runner that stops reading never holds the measurement up.
  fcntl(pipe_fd, F_SETFL, fcntl(pipe_fd, F_GETFL) | O_NONBLOCK);
  enabled = true;
}

bool progress_shown() { return enabled; }

void progress(const std::string& text) {
  if (!enabled) return;
  const auto t = std::chrono::steady_clock::now();
  // Real time, not the run's clock: the virtual clock runs far ahead of it.
  if ((on_screen || pipe_fd >= 0) && t - last < std::chrono::milliseconds(100)) return;
  last = t;
  if (pipe_fd >= 0) {
    const std::string line = text + "\n";
    [[maybe_unused]] const ssize_t n = write(pipe_fd, line.data(), line.size());
    return;
  }
  std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
  std::fflush(stderr);
  on_screen = true;
}

void clear_progress() {
  if (!on_screen) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  on_screen = false;
}

}  // namespace app
