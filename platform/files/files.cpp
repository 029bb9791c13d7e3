#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>
#include <memory>
#include <string_view>

#include "platform/files/device_error.h"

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
  errno = e;
}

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
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
  std::string path = std::string(dir) + "/" + e->d_name;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Directory part and file part of a name ("." when there is no directory).
std::pair<std::string, std::string> split(const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (!slash) return {".", name};
  if (slash == name) return {"/", slash + 1};
  return {std::string(name, slash), slash + 1};
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct MemoryFile {
  std::string name;
  const void* data;
  size_t size;
};

std::vector<MemoryFile>& memory_files() {
  static std::vector<MemoryFile> files;
  return files;
}

bool g_only_memory = false;

// Stream buffers of memory files, kept for the next open: a fuzzer opens
// files at a high rate, and each fresh buffer would be an allocation.
constexpr std::size_t kMemoryBuffer = 1024;
std::vector<std::unique_ptr<char[]>> g_spare_buffers;
std::map<FILE*, std::unique_ptr<char[]>> g_lent_buffers;

FILE* open_from_memory(const char* name) {
  for (const auto& f : memory_files()) {
    if (!same_name(f.name.c_str(), name)) continue;
    // fmemopen refuses a size of 0 on some C libraries: an empty file reads
    // as one byte of a buffer that is positioned at its end.
    static const char nothing = 0;
    FILE* fp = f.size == 0 ? ::fmemopen(const_cast<char*>(&nothing), 1, "r")
                           : ::fmemopen(const_cast<void*>(f.data), f.size, "r");
    if (!fp) return nullptr;
    std::unique_ptr<char[]> buffer;
    if (g_spare_buffers.empty()) {
      buffer = std::make_unique<char[]>(kMemoryBuffer);
    } else {
      buffer = std::move(g_spare_buffers.back());
      g_spare_buffers.pop_back();
    }
    std::setvbuf(fp, buffer.get(), _IOFBF, kMemoryBuffer);  // before any other use of the stream
    if (f.size == 0) std::fseek(fp, 0, SEEK_END);
    g_lent_buffers[fp] = std::move(buffer);
    return fp;
  }
  return nullptr;
}

// "dir/" for a directory part ("/" stays "/").
std::string dir_prefix(const std::string& dir) { return dir == "/" ? dir : dir + "/"; }

// Where a save of name really goes: through any symbolic links to the file
// they name, so that the link is kept and its target replaced. A chain
// longer than the kernel would follow sets *too_long: the save is refused
// rather than replacing the link it stopped at.
std::string follow_links(const std::string& name, bool* too_long = nullptr) {
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit on a chain
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) return path;
    to.resize(static_cast<std::size_t>(n));
    if (to[0] != '/') {
      const char* slash = std::strrchr(path.c_str(), '/');
      if (slash) to = path.substr(0, static_cast<std::size_t>(slash - path.c_str()) + 1) + to;
    }
    path = to;
  }
  struct stat st {};
  if (too_long && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) *too_long = true;
  return path;
}

// A killed save leaves ".~NAME.XXXXXX" behind; those of this target older
// than a minute belong to no save still running.
void remove_stale_temporaries(const std::string& dir_name, const std::string& base) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(dir_name.c_str()));
  if (!dir) return;
  const std::string prefix = ".~" + base + ".";
  const std::time_t now = std::time(nullptr);
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view n = e->d_name;
    if (n.size() != prefix.size() + 6 || !n.starts_with(prefix)) continue;
    const std::string path = dir_prefix(dir_name) + e->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime > 60) ::unlink(path.c_str());
  }
}

// A replacement in progress: the temporary file and the name it will take.
struct Pending {
  int fd = -1;
  std::string temp;
  std::string target;
  mode_t mode = 0644;
  int error = 0;            // errno of the first failed write
  bool discarding = false;  // abandoned: buffered data goes nowhere
};

std::map<FILE*, std::unique_ptr<Pending>>& pending() {
  static std::map<FILE*, std::unique_ptr<Pending>> files;
  return files;
}

ssize_t cookie_write(void* cookie, const char* buf, size_t size) {
  auto* p = static_cast<Pending*>(cookie);
  if (p->discarding) return static_cast<ssize_t>(size);
  size_t allowed = size;
  if (g_faults.write_after >= 0) {
    allowed = std::min(size, static_cast<size_t>(g_faults.write_after));
    g_faults.write_after -= static_cast<long>(allowed);
  }
  size_t done = 0;
  while (done < allowed) {
    const ssize_t n = ::write(p->fd, buf + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      p->error = errno;
      return done ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  if (done == 0 && size > 0) {  // the injected fault strikes
    g_faults.write_after = -1;
    const int e = strike(g_faults.write);
    p->error = e ? e : EIO;
    errno = p->error;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

int cookie_close(void*) { return 0; }  // the descriptor is closed by commit/abandon

void discard(Pending& p) {
  if (p.fd >= 0) ::close(p.fd);
  p.fd = -1;
  ::unlink(p.temp.c_str());
}

}  // namespace

bool same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

bool name_matches(const char* pattern, const char* name) {
  if (name[0] == '.' && pattern[0] != '.') return false;
  return match_from(pattern, name);
}

bool find_files(const char* pattern, std::vector<std::string>& names) {
  names.clear();
  // An injected fault stands for opendir's own failure, through the same path.
  std::unique_ptr<DIR, DirCloser> dir;
  int failed = strike(g_faults.search);
  if (!failed) {
    dir.reset(::opendir("."));
    if (!dir) failed = errno;
  }
  if (failed) {
    report(failed);
    return false;
  }
  for (;;) {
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
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const auto d = std::mismatch(a.begin(), a.end(), b.begin(), b.end(),
                                 [](char x, char y) { return lower(x) == lower(y); });
    if (d.first == a.end() || d.second == b.end()) {
      if (a.size() != b.size()) return a.size() < b.size();
      return a < b;  // names that differ in letter case only: a fixed order still
    }
    return static_cast<unsigned char>(lower(*d.first)) < static_cast<unsigned char>(lower(*d.second));
  });
  return true;
}

std::string existing_name(const char* name) {
  struct stat st {};
  if (::stat(name, &st) == 0) return name;
  const auto [dir_name, base] = split(name);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(dir_name.c_str()));
  if (!dir) return name;
  while (const dirent* e = ::readdir(dir.get())) {
    if (same_name(e->d_name, base.c_str()) && is_regular(dir_name.c_str(), e)) {
      if (dir_name == "." && !std::strchr(name, '/')) return e->d_name;
      return (dir_name == "/" ? std::string("/") : dir_name + "/") + e->d_name;
    }
  }
  return name;
}

int open_regular(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  int e = 0;
  if (::fstat(fd, &st) != 0) e = errno;
  else if (S_ISDIR(st.st_mode)) e = EISDIR;
  else if (!S_ISREG(st.st_mode)) e = EINVAL;
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) e = errno;
  if (e) {
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

FILE* open_read(const char* name) {
  if (g_faults.open_read && g_faults.open_read_after > 0) {
    --g_faults.open_read_after;
  } else if (const int e = strike(g_faults.open_read)) {
    report(e);
    return nullptr;
  }
  if (!memory_files().empty() || g_only_memory) {
    if (FILE* fp = open_from_memory(name)) return fp;
    if (g_only_memory) {
      report(ENOENT);
      return nullptr;
    }
  }
  const int fd = open_regular(existing_name(name).c_str());
  if (fd < 0) {
    report(errno);
    return nullptr;
  }
  FILE* fp = ::fdopen(fd, "r");
  if (!fp) {
    const int e = errno;
    ::close(fd);
    report(e);
  }
  return fp;
}

void serve_from_memory(const char* name, const void* data, size_t size) {
  auto& files = memory_files();
  for (auto& f : files) {
    if (same_name(f.name.c_str(), name)) {
      f.data = data;
      f.size = size;
      return;
    }
  }
  files.push_back({name, data, size});
}

void serve_only_from_memory(bool only_memory) { g_only_memory = only_memory; }

void clear_memory_files() {
  memory_files().clear();
  g_only_memory = false;
}

int next_text_char(FILE* fp) {
  // A reader's stream belongs to one thread: no lock per character.
  const int c = ::getc_unlocked(fp);
  if (c != '\r') return c;
  const int next = ::getc_unlocked(fp);
  if (next == '\n') return '\n';
  if (next != EOF) std::ungetc(next, fp);
  return c;
}

int close_read(FILE* fp) {
  std::unique_ptr<char[]> buffer;  // freed or kept only once the stream is closed
  if (!g_lent_buffers.empty()) {
    if (auto it = g_lent_buffers.find(fp); it != g_lent_buffers.end()) {
      buffer = std::move(it->second);
      g_lent_buffers.erase(it);
    }
  }
  const int r = std::fclose(fp) == 0 ? 0 : EOF;
  if (buffer) g_spare_buffers.push_back(std::move(buffer));
  return r;
}

FILE* open_replace(const char* name) {
  if (const int e = strike(g_faults.open_replace)) {
    report(e);
    return nullptr;
  }
  auto p = std::make_unique<Pending>();
  bool too_long = false;
  p->target = follow_links(existing_name(name), &too_long);
  if (too_long) {
    report(ELOOP);
    return nullptr;
  }
  const auto [dir_name, base] = split(p->target.c_str());
  if (base.empty()) {
    report(EISDIR);
    return nullptr;
  }
  // A set-up is a file to read back (open_read takes regular files only):
  // a FIFO or a device node is neither replaced nor written to (a FIFO
  // without a reader would hold the whole run).
  switch (write_target(p->target)) {
    case WriteTarget::File: break;
    case WriteTarget::Folder: report(EISDIR); return nullptr;
    case WriteTarget::Special: report(EINVAL); return nullptr;
  }
  remove_stale_temporaries(dir_name, base);
  p->temp = dir_prefix(dir_name) + ".~" + base + ".XXXXXX";
  p->fd = ::mkostemp(p->temp.data(), O_CLOEXEC);
  if (p->fd < 0) {
    report(errno);
    return nullptr;
  }
  // The new file keeps the old one's permissions, or gets the usual ones;
  // the owner can always read it back (a file of mode 000 would be skipped
  // in silence by the next start).
  struct stat st {};
  if (::stat(p->target.c_str(), &st) == 0) {
    p->mode = (st.st_mode & 07777) | S_IRUSR | S_IWUSR;
  } else {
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

int commit_replace(FILE* fp) {
  auto it = pending().find(fp);
  if (it == pending().end()) return -1;
  std::unique_ptr<Pending> p = std::move(it->second);
  pending().erase(it);

  int e = 0;
  if (std::fflush(fp) != 0 || std::ferror(fp)) e = p->error ? p->error : EIO;
  std::fclose(fp);
  if (!e) {
    if (const int f = strike(g_faults.sync)) e = f;
    else if (::fsync(p->fd) != 0) e = errno;
  }
  if (!e) {
    const int fd = p->fd;
    p->fd = -1;
    const int closed = ::close(fd);
    if (const int f = strike(g_faults.close)) e = f;
    else if (closed != 0) e = errno;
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
  p->discarding = true;  // nothing of this file is wanted
  std::fclose(fp);
  discard(*p);
}

std::string link_target(const std::string& name) { return follow_links(name); }

WriteTarget write_target(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return WriteTarget::File;
  return S_ISDIR(st.st_mode) ? WriteTarget::Folder : WriteTarget::Special;
}

int remove_file(const char* name) {
  if (const int e = strike(g_faults.remove)) {
    report(e);
    return -1;
  }
  if (::unlink(existing_name(name).c_str()) != 0) {
    report(errno);
    return -1;
  }
  return 0;
}

int rename_file(const char* from, const char* to) {
  if (const int e = strike(g_faults.remove)) {
    report(e);
    return -1;
  }
  if (::rename(existing_name(from).c_str(), to) != 0) {
    report(errno);
    return -1;
  }
  return 0;
}

int take_close_fault() { return strike(g_faults.close); }

void inject_file_faults(const FileFaults& faults) { g_faults = faults; }

}  // namespace platform
