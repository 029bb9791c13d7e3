/*
 * Reports failures on stderr as one line that doubles as the caller's exit status, and writes
 * whole files by opening a replacement, filling it, then committing or abandoning it.
 */
#include "app/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/progress.h"
#include "platform/files/files.h"
#include "platform/files/output.h"

namespace app {

int say(int status, const std::string& text) {
  // The progress display goes first, so the message does not run into it.
  clear_progress();
  std::fprintf(stderr, "dmt31k: %s\n", text.c_str());
  return status;
}

int check_picture_path(const std::string& path) {
  if (path.empty() || platform::can_create(path)) return 0;
  return say(3, path + ": cannot write (" + std::strerror(errno) + ")");
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  // "out/a.png" gives "a.png"; a path ending in '/' gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_whole(const std::string& path, const std::string& text) {
  std::FILE* f = platform::open_replace(path.c_str());
  if (!f) {
    say(3, path + ": cannot write (" + std::strerror(errno) + ")");
    return false;
  }
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    // Saved before the abandon, whose own calls may overwrite errno.
    const int e = errno;
    platform::abandon_replace(f);
    say(3, path + ": cannot write (" + std::strerror(e) + ")");
    return false;
  }
  if (platform::commit_replace(f) != 0) {
    say(3, path + ": cannot write (" + std::strerror(errno) + ")");
    return false;
  }
  return true;
}

}  // namespace app
