/*
 * Keeps a process-wide list of the streams a run writes and one flag that stays set after a
 * failure. create_outputs opens the whole set and enters it in the list; writers hand their
 * results to output_written, and close_output flushes, closes and drops the entry. A failure on
 * either path goes through fail, which sets the flag that exit_status turns into status 3.
 */
#include "platform/files/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/files.h"
#include "platform/files/quote.h"

namespace platform {
namespace {

struct Output {
  std::FILE* file;
  std::string path;
  bool failed;
};

std::vector<Output>& outputs() {
  static std::vector<Output> list;
  return list;
}

bool g_failed = false;

std::string cannot(const char* what, const std::string& path, int e) {
  return std::string("cannot ") + what + " " + quote_token(path) + ": " + std::strerror(e);
}

// Names the failure once per output.
void fail(Output* o, const std::string& path, int e) {
  // Set even for a stream that is not listed; with no entry to mark, such a stream is named at
  // each failure.
  g_failed = true;
  if (o) {
    if (o->failed) return;
    o->failed = true;
  }
  std::fprintf(stderr, "dmt31k: %s\n", cannot("write", path, e).c_str());
}

// The pointer goes into the vector, so it holds only until the next push_back or erase; null for
// an unlisted stream.
Output* find(std::FILE* file) {
  for (auto& o : outputs())
    if (o.file == file) return &o;
  return nullptr;
}

}  // namespace

bool create_outputs(const std::vector<std::string>& paths, std::vector<std::FILE*>* files, std::string* error) {
  std::vector<int> fds(paths.size(), -1);
  std::vector<bool> created(paths.size(), false);
  auto undo = [&](std::size_t upto) {
    for (std::size_t k = 0; k < upto; ++k) {
      if (fds[k] < 0) continue;
      ::close(fds[k]);
      if (created[k]) ::unlink(paths[k].c_str());
    }
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].empty()) continue;
    struct stat st {};
    // Must be asked before the open: O_CREAT makes the file exist, and undo may only unlink new
    // ones.
    created[i] = ::stat(paths[i].c_str(), &st) != 0;
    // No O_TRUNC yet: a later path that fails must leave this one whole.
    fds[i] = ::open(paths[i].c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fds[i] < 0) {
      const int e = errno;
      undo(i);
      if (error) *error = cannot("write", paths[i], e);
      return false;
    }
  }
  files->assign(paths.size(), nullptr);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (fds[i] < 0) continue;
    struct stat st {};
    // Only a regular file is cut to nothing; a FIFO or device is written as it is.
    if (::fstat(fds[i], &st) == 0 && S_ISREG(st.st_mode)) (void)::ftruncate(fds[i], 0);
    std::FILE* f = ::fdopen(fds[i], "w");
    if (!f) {
      const int e = errno;
      // fclose also closes the descriptor, so streams before i must not be closed again by number;
      // from i on there are only descriptors.
      for (std::size_t k = 0; k < paths.size(); ++k) {
        if (k < i && (*files)[k]) std::fclose((*files)[k]);
        else if (k >= i && fds[k] >= 0) ::close(fds[k]);
        if (fds[k] >= 0 && created[k]) ::unlink(paths[k].c_str());
      }
      files->assign(paths.size(), nullptr);
      if (error) *error = cannot("write", paths[i], e);
      return false;
    }
    (*files)[i] = f;
  }
  // Known as outputs only once all of them are open.
  for (std::size_t i = 0; i < paths.size(); ++i)
    if ((*files)[i]) outputs().push_back({(*files)[i], paths[i], false});
  return true;
}

bool output_written(std::FILE* file, int result) {
  Output* o = find(file);
  if (o && o->failed) return false;
  if (result >= 0) return true;
  fail(o, o ? o->path : std::string("an output file"), errno);
  return false;
}

void close_output(std::FILE* file) {
  if (!file) return;
  Output* o = find(file);
  const std::string path = o ? o->path : std::string("an output file");
  int e = 0;
  // A sticky ferror from an earlier write may leave errno unset here; zero makes EIO stand in, not
  // a stale value.
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file)) e = errno ? errno : EIO;
  if (std::fclose(file) != 0 && !e) e = errno;
  if (const int f = take_close_fault(); f && !e) e = f;
  if (e) fail(o, path, e);
  auto& list = outputs();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->file == file) {
      list.erase(it);
      break;
    }
  }
}

void note_output_failure() { g_failed = true; }

bool output_failed() { return g_failed; }

// After a failure 0 and 1 become 3, while 2 stays 2.
int exit_status(int status) { return g_failed && status != 2 ? 3 : status; }

bool make_folders(const std::string& path, std::string* error) {
  if (path.empty()) return true;
  for (std::size_t at = 1; at <= path.size(); ++at) {
    // "a/b/c" makes "a", "a/b", then "a/b/c"; starting at 1 keeps a leading slash from giving an
    // empty part.
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0777) == 0 || errno == EEXIST) continue;
    if (error) *error = cannot("create", part, errno);
    return false;
  }
  // EEXIST also comes from a plain file of that name, so the result must prove to be a folder.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = cannot("create", path, ENOTDIR);
    return false;
  }
  return true;
}

bool can_create(const std::string& path) {
  // Checked as a picture is written: a temporary file beside the name (the
  // name itself is never opened, so neither its own mode nor a FIFO there
  // decides).
  const std::size_t slash = path.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".~check.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(temp.c_str());
  return true;
}

}  // namespace platform
