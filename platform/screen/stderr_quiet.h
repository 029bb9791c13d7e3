// Runs a library call with stderr sent to /dev/null: probing video or audio
// drivers makes some system libraries print their own complaints, where the
// tool says what matters in one line of its own.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

template <typename F>
auto with_stderr_quiet(F f) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
  auto result = f();
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  if (null_fd >= 0) close(null_fd);
  return result;
}

}  // namespace platform
