// A full disk, as far as this process and its children can tell: writes
// past the limit fail (with SIGXFSZ ignored) until the limit goes out of scope.
#pragma once
#include <sys/resource.h>

#include <csignal>

struct FileSizeLimit {
  rlimit was{};
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &was);
    const rlimit limit{bytes, was.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &was); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};
