/*
 * Finds, reads, replaces and removes files, accepting names whose last part is spelt in another
 * case. New content goes through a stream whose buffers cookie_write() puts into a temporary file
 * beside the target; commit_replace() renames that file over the target, and abandon_replace()
 * drops it, so the old content stands until the rename. pending() ties such a stream to its
 * temporary file, and one of those two calls must end it, not a plain fclose. Failed operations
 * pass their errno to report(), and g_faults can make a chosen operation fail on demand.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>

#include "platform/device_error.h"

namespace platform {
namespace {

FileFaults g_faults;

// Takes an injected fault: its errno once, then it is gone.
int strike(int& fault) {
  const int e = fault;
  fault = 0;
  return e;
}

// The errno of a failed operation goes to the device error handler when it
// is a device-type error; errno itself is kept for the caller.
void report(int e) {
  report_if_device_error(e);
  // Set after the handler has run, so nothing the handler does can change the errno the caller
  // sees.
  errno = e;
}

// Folds ASCII letters only, so matching does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool match_from(const char* p, const char* n) {
  // Iterative match with one backtrack point: linear enough for file names
  // and never recursive, whatever the pattern.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || (*p && lower(*p) == lower(*n))) {
      ++p;
      ++n;
    } else if (star) {
      // On a mismatch the last star takes one more character and matching restarts behind it:
      // "*ab" on "aab" fails at the second a, lets the star take the first, then matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

bool is_regular(const char* dir, const dirent* e) {
  if (e->d_type == DT_REG) return true;
  // A link, or an entry whose type the file system does not tell, is settled by stat, which
  // follows links: a link to a regular file counts as one.
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
  std::string path = std::string(dir) + "/" + e->d_name;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Directory part and file part of a name ("." when there is no directory).
std::pair<std::string, std::string> split(const char* name) {
  // "/a" splits into "/" and "a"; "a/b/" leaves an empty file part, which open_replace() refuses.
  const char* slash = std::strrchr(name, '/');
  if (!slash) return {".", name};
  if (slash == name) return {"/", slash + 1};
  return {std::string(name, slash), slash + 1};
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// A replacement in progress: the temporary file and the name it will take.
struct Pending {
  int fd = -1;
  std::string temp;
  std::string target;
  mode_t mode = 0644;
  int error = 0;            // errno of the first failed write
  bool discarding = false;  // abandoned: buffered data goes nowhere
};

// Owns the replacements in progress. The stream's cookie is a bare pointer to the Pending, which
// stays valid because moving the unique_ptr does not move the object.
std::map<FILE*, std::unique_ptr<Pending>>& pending() {
  static std::map<FILE*, std::unique_ptr<Pending>> files;
  return files;
}

ssize_t cookie_write(void* cookie, const char* buf, size_t size) {
  auto* p = static_cast<Pending*>(cookie);
  if (p->discarding) return static_cast<ssize_t>(size);
  size_t allowed = size;
  // A negative write_after sets no limit. With 100, a 4096-byte buffer puts 100 bytes in the file
  // and returns a short count; the next write has nothing allowed and takes the fault below.
  if (g_faults.write_after >= 0) {
    allowed = std::min(size, static_cast<size_t>(g_faults.write_after));
    g_faults.write_after -= static_cast<long>(allowed);
  }
  size_t done = 0;
  while (done < allowed) {
    const ssize_t n = ::write(p->fd, buf + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Remembered here because errno may have changed by the time commit_replace() reports the
      // failure.
      p->error = errno;
      return done ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  if (done == 0 && size > 0) {  // the injected fault strikes
    // Lifts the limit, so the fault strikes once and later writes go through.
    g_faults.write_after = -1;
    const int e = strike(g_faults.write);
    p->error = e ? e : EIO;
    errno = p->error;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

int cookie_close(void*) { return 0; }  // the descriptor is closed by commit/abandon

// Also serves after commit_replace() has given up the descriptor: fd is then -1 and only the
// temporary file is left to remove.
void discard(Pending& p) {
  if (p.fd >= 0) ::close(p.fd);
  p.fd = -1;
  ::unlink(p.temp.c_str());
}

}  // namespace

bool same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  // Equal only if both names end together, so a mere prefix does not match.
  return *a == *b;
}

bool name_matches(const char* pattern, const char* name) {
  // Hidden names need a pattern that itself begins with a dot; "*" does not list them.
  if (name[0] == '.' && pattern[0] != '.') return false;
  return match_from(pattern, name);
}

bool find_files(const char* pattern, std::vector<std::string>& names) {
  names.clear();
  if (const int e = strike(g_faults.search)) {
    report(e);
    return false;
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir("."));
  if (!dir) {
    report(errno);
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart; the
    // matching and stat of the previous round may have left a value in it.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) break;
    if (name_matches(pattern, e->d_name) && is_regular(".", e)) names.emplace_back(e->d_name);
  }
  if (errno != 0) {
    report(errno);
    names.clear();
    return false;
  }
  return true;
}

// An exact name wins; otherwise the first regular file that differs only in case is taken. With no
// match the name comes back as given, so a new file keeps the caller's spelling. Directory parts
// must match exactly.
std::string existing_name(const char* name) {
  struct stat st {};
  if (::stat(name, &st) == 0) return name;
  const auto [dir_name, base] = split(name);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(dir_name.c_str()));
  if (!dir) return name;
  while (const dirent* e = ::readdir(dir.get())) {
    if (same_name(e->d_name, base.c_str()) && is_regular(dir_name.c_str(), e)) {
      // A bare name comes back bare, while "./x" keeps its "./".
      if (dir_name == "." && !std::strchr(name, '/')) return e->d_name;
      return (dir_name == "/" ? std::string("/") : dir_name + "/") + e->d_name;
    }
  }
  return name;
}

FILE* open_read(const char* name) {
  // Lets open_read_after opens through before the fault: with 2, the first two go ahead and the
  // third fails.
  if (g_faults.open_read && g_faults.open_read_after > 0) {
    --g_faults.open_read_after;
  } else if (const int e = strike(g_faults.open_read)) {
    report(e);
    return nullptr;
  }
  FILE* fp = std::fopen(existing_name(name).c_str(), "r");
  if (!fp) report(errno);
  return fp;
}

// Turns CR LF into a single newline; a CR followed by anything else is returned as it is, and the
// character read ahead goes back to the stream.
int next_text_char(FILE* fp) {
  const int c = std::getc(fp);
  if (c != '\r') return c;
  const int next = std::getc(fp);
  if (next == '\n') return '\n';
  if (next != EOF) std::ungetc(next, fp);
  return c;
}

int close_read(FILE* fp) { return std::fclose(fp) == 0 ? 0 : EOF; }

FILE* open_replace(const char* name) {
  if (const int e = strike(g_faults.open_replace)) {
    report(e);
    return nullptr;
  }
  auto p = std::make_unique<Pending>();
  p->target = existing_name(name);
  const auto [dir_name, base] = split(p->target.c_str());
  if (base.empty()) {
    report(EISDIR);
    return nullptr;
  }
  // The temporary file sits in the target's own directory because rename cannot cross file
  // systems.
  p->temp = (dir_name == "/" ? std::string("/") : dir_name + "/") + ".~" + base + ".XXXXXX";
  // mkostemp writes the final name over the X's, so temp afterwards holds the real path.
  p->fd = ::mkostemp(p->temp.data(), O_CLOEXEC);
  if (p->fd < 0) {
    report(errno);
    return nullptr;
  }
  // The new file keeps the old one's permissions, or gets the usual ones.
  struct stat st {};
  if (::stat(p->target.c_str(), &st) == 0) {
    p->mode = st.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    p->mode = 0666 & ~mask;
  }
  ::fchmod(p->fd, p->mode);

  cookie_io_functions_t io{};
  io.write = cookie_write;
  io.close = cookie_close;
  FILE* fp = ::fopencookie(p.get(), "w", io);
  if (!fp) {
    const int e = errno;
    discard(*p);
    report(e);
    return nullptr;
  }
  pending().emplace(fp, std::move(p));
  return fp;
}

// Ends the stream whether or not it succeeds; a stream not in pending() gives -1 and is left
// alone. The data is flushed, synced and closed before the rename, so a failure in any of these
// steps leaves the old file untouched.
int commit_replace(FILE* fp) {
  auto it = pending().find(fp);
  if (it == pending().end()) return -1;
  std::unique_ptr<Pending> p = std::move(it->second);
  pending().erase(it);

  int e = 0;
  // ferror catches a write that failed earlier, when the last flush has nothing left to do and
  // succeeds.
  if (std::fflush(fp) != 0 || std::ferror(fp)) e = p->error ? p->error : EIO;
  // Frees only the stream: cookie_close() leaves the descriptor open for the fsync that follows.
  std::fclose(fp);
  if (!e) {
    if (const int f = strike(g_faults.sync)) e = f;
    else if (::fsync(p->fd) != 0) e = errno;
  }
  if (!e) {
    const int fd = p->fd;
    // Cleared before the close, so that discard() does not close the same number again if the
    // close reports an error.
    p->fd = -1;
    if (::close(fd) != 0) e = errno;
  }
  if (!e) {
    if (const int f = strike(g_faults.rename)) e = f;
    else if (::rename(p->temp.c_str(), p->target.c_str()) != 0) e = errno;
  }
  if (e) {
    discard(*p);
    report(e);
    return -1;
  }
  // The rename itself reaches the disk with the directory.
  const auto [dir_name, base] = split(p->target.c_str());
  // The new file is already in place, so a directory that cannot be opened or synced does not turn
  // the result into a failure.
  const int dfd = ::open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

void abandon_replace(FILE* fp) {
  auto it = pending().find(fp);
  if (it == pending().end()) return;
  std::unique_ptr<Pending> p = std::move(it->second);
  pending().erase(it);
  // Must come before fclose, which flushes what is still buffered through cookie_write(); the flag
  // makes that call accept the bytes and drop them.
  p->discarding = true;  // nothing of this file is wanted
  std::fclose(fp);
  discard(*p);
}

int remove_file(const char* name) {
  if (const int e = strike(g_faults.remove)) {
    report(e);
    return -1;
  }
  // The name is resolved as for reading, so a file spelt in another case is the one removed.
  if (::unlink(existing_name(name).c_str()) != 0) {
    report(errno);
    return -1;
  }
  return 0;
}

// Replaces the whole set, including faults still waiting to strike and their remaining counts.
void inject_file_faults(const FileFaults& faults) { g_faults = faults; }

}  // namespace platform
