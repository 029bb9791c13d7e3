#include "measurement/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>

#include "merit/figures.h"
#include "merit/level.h"

namespace measurement {
namespace {

constexpr std::size_t kFlushBytes = 1 << 16;
constexpr uint64_t kFlushEveryUs = 1000000;
// The fields written after the event column.
constexpr std::size_t after_event_count() {
  std::size_t n = 0;
  for (const auto& f : reading::kFields) n += f.after_event ? 1 : 0;
  return n;
}
constexpr std::size_t kAfterEvent = after_event_count();
// Of those, the columns a run has only with a level calibration.
constexpr std::size_t level_column_count() {
  std::size_t n = 0;
  for (const auto& f : reading::kFields) n += f.with_level_cal ? 1 : 0;
  return n;
}
constexpr std::size_t kLevelColumns = level_column_count();
// t_s, utc, then the fields before the event: the event's column follows.
constexpr std::size_t kEventColumn = reading::kFields.size() - kAfterEvent + 1;
constexpr int kColumns = static_cast<int>(reading::kFields.size()) + 2;
// A log from before the columns after the event ends with its event.
constexpr int kOlderColumns = kColumns - static_cast<int>(kAfterEvent);

constexpr bool after_event_rows_last() {
  bool after = false;
  for (const auto& f : reading::kFields) {
    if (after && !f.after_event) return false;
    after = after || f.after_event;
  }
  return true;
}
static_assert(after_event_rows_last(), "the columns after the event are the table's last rows");

// The column of field i: t_s first, the utc column after it, the event
// column after the fields before it.
constexpr std::size_t column_of(std::size_t i) {
  if (i == 0) return 0;
  return reading::kFields[i].after_event ? i + 2 : i + 1;
}

// An absent value leaves the cell empty, and read_number() turns that back into kEmpty. to_chars
// gives the shortest text that reads back as the same double, with a decimal point in any locale.
void put_number(double v, std::string& out) {
  if (!has(v)) return;
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Writes a single digit, so it holds for 0 to 9 only; a negative flag, meaning unknown, leaves the
// cell empty.
void put_flag(int v, std::string& out) {
  if (v >= 0) out.push_back(static_cast<char>('0' + v));
}

// Six fixed decimals keep whole microseconds: 1.5 becomes 1.500000.
void put_time(double t_s, std::string& out) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, t_s, std::chars_format::fixed, 6);
  out.append(buf, r.ptr);
}

// RFC 4180: a field with a comma, quote or line end is quoted, quotes doubled.
void put_text(std::string_view s, std::string& out) {
  // Plain text goes out as it is; lost "x" becomes "lost ""x""".
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(s);
    return;
  }
  out.push_back('"');
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

std::string log_header(bool with_level) {
  std::string h;
  for (const auto& f : reading::kFields) {
    if (f.after_event) continue;
    h += f.name;
    h += f.format == reading::Format::Time ? ",utc," : ",";
  }
  h += "event";
  for (const auto& f : reading::kFields)
    if (f.after_event && (!f.with_level_cal || with_level)) h += std::string(",") + f.name;
  return h;
}

const std::string& run_log_header() { return merit::level_calibrated() ? kLogHeaderWithLevel : kLogHeader; }

std::string older_log_header() {
  const std::string h = log_header();
  return h.substr(0, h.find(",event") + std::string_view(",event").size());
}

namespace {

void put_field(const Reading& r, const reading::Field& f, std::string_view utc, std::string& out) {
  switch (f.format) {
    case reading::Format::Time:
      put_time(r.*f.number, out);
      out.push_back(',');
      out.append(utc);
      break;
    case reading::Format::Number: put_number(r.*f.number, out); break;
    case reading::Format::Flag: put_flag(r.*f.flag, out); break;
    case reading::Format::Text: out.append(r.*f.text); break;
  }
}

}  // namespace

void format_row(const Reading& r, std::string_view utc, std::string& out) {
  for (const auto& f : reading::kFields) {
    if (f.after_event) continue;
    put_field(r, f, utc, out);
    out.push_back(',');
  }
  // The event cell stays empty.
  for (const auto& f : reading::kFields) {
    if (!f.after_event || !reading::shown(f)) continue;
    out.push_back(',');
    put_field(r, f, utc, out);
  }
  out.push_back('\n');
}

void format_event(double t_s, std::string_view utc, std::string_view event, std::string& out) {
  put_time(t_s, out);
  out.push_back(',');
  out.append(utc);
  out.append(kEventColumn - 1, ',');  // the fields between utc and the event empty
  put_text(event, out);
  out.append(kAfterEvent - (merit::level_calibrated() ? 0 : kLevelColumns), ',');
  out.push_back('\n');
}

// The result is lost here; a caller who must know whether the log is complete calls close() first.
LogWriter::~LogWriter() { close(); }

bool LogWriter::open(const std::string& path, bool with_utc, std::string* error, bool append) {
  close();
  not_a_log_ = false;
  auto cannot = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  // Opened without truncating: a log another run is writing must keep its
  // rows, so the file is emptied only once it is ours alone.
  // Appending reads the file's first line, to know it is a log.
  const int fd = ::open(path.c_str(), (append ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return cannot(std::string("cannot write (") + std::strerror(errno) + ")");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return cannot("another run is writing this log");
    return cannot(std::string("cannot lock (") + std::strerror(e) + ")");
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string header(run_log_header());
  header.push_back('\n');
  // Appending: an empty file takes the header, a log of these columns its
  // next rows (after a line end, should a killed run have cut its last row);
  // anything else is left as it is.
  bool header_due = true, line_end_due = false;
  if (append && regular && st.st_size > 0) {
    std::string first(header.size(), '\0');
    const ssize_t n = ::pread(fd, first.data(), first.size(), 0);
    if (n != static_cast<ssize_t>(header.size()) || first != header) {
      ::close(fd);
      not_a_log_ = true;
      return cannot("not a log of this tool's columns; --log-append adds only to such a log or to an empty file");
    }
    char last = '\n';
    line_end_due = ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
    header_due = false;
    if (::lseek(fd, 0, SEEK_END) < 0) {
      const int e = errno;
      ::close(fd);
      return cannot(std::string("cannot write (") + std::strerror(e) + ")");
    }
  } else if (regular && ::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    return cannot(std::string("cannot write (") + std::strerror(e) + ")");
  }
  file_ = ::fdopen(fd, "w");
  if (!file_) {
    const int e = errno;
    ::close(fd);
    return cannot(std::string("cannot write (") + std::strerror(e) + ")");
  }
  path_ = path;
  with_utc_ = with_utc;
  failed_ = false;
  buffer_.clear();
  buffer_.reserve(kFlushBytes + 4096);
  // The header goes out at once, so a file that takes no writes is refused
  // here with the reason, before anything is measured.
  if (!header_due) header = line_end_due ? "\n" : "";
  errno = 0;
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size() || std::fflush(file_) != 0) {
    if (error) *error = path + ": cannot write (" + std::strerror(errno ? errno : EIO) + ")";
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

std::string LogWriter::utc_now() { return with_utc_ ? utc_text() : std::string(); }

std::string utc_text() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Does nothing without an open file, so callers may go on after a write error.
void LogWriter::row(const Reading& r, uint64_t now_us) {
  if (!file_) return;
  format_row(r, utc_now(), buffer_);
  maybe_flush(now_us);
}

void LogWriter::event(double t_s, std::string_view text, uint64_t now_us) {
  if (!file_) return;
  format_event(t_s, utc_now(), text, buffer_);
  maybe_flush(now_us);
}

// Writes what is waiting whatever its size or age, and starts the one-second wait anew.
void LogWriter::flush_now(uint64_t now_us) {
  if (!file_ || buffer_.empty()) return;
  flush();
  flushed_at_us_ = now_us;
}

// Runs only when a row or event is added, so the last rows before a quiet spell stay in memory
// until flush_now() or close().
void LogWriter::maybe_flush(uint64_t now_us) {
  if (buffer_.size() >= kFlushBytes || now_us >= flushed_at_us_ + kFlushEveryUs) {
    flush();
    flushed_at_us_ = now_us;
  }
}

// Hands the buffer to the system without forcing it onto the disk. A failure is printed once and
// closes the file, which makes row() and event() do nothing from then on.
void LogWriter::flush() {
  if (!file_ || failed_) return;
  errno = 0;
  const bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size() && std::fflush(file_) == 0;
  buffer_.clear();
  if (ok) return;
  failed_ = true;
  std::fprintf(stderr, "dmt31k: %s: write error (%s); the log stops here\n", path_.c_str(),
               errno ? std::strerror(errno) : "short write");
  std::fclose(file_);  // whatever the stream still holds is lost with the log
  file_ = nullptr;
}

// Can be called repeatedly and returns false once a write of this log has failed.
bool LogWriter::close() {
  if (file_) {
    flush();
    // flush() may have closed the file itself, hence the second test. fclose() can still report a
    // late write error, so its result counts too.
    if (file_ && std::fclose(file_) != 0 && !failed_) {
      failed_ = true;
      std::fprintf(stderr, "dmt31k: %s: write error (%s)\n", path_.c_str(), std::strerror(errno));
    }
    file_ = nullptr;
  }
  return !failed_;
}

namespace {

// The whole field must be a number, so "1.5x" is refused. from_chars also reads "inf" and "nan",
// which the last test rejects.
bool read_number(std::string_view f, double& out) {
  if (f.empty()) {
    out = kEmpty;
    return true;
  }
  if (f.front() == '+') return false;
  const auto r = std::from_chars(f.data(), f.data() + f.size(), out);
  return r.ec == std::errc() && r.ptr == f.data() + f.size() && std::isfinite(out);
}

bool read_flag(std::string_view f, int& out) {
  if (f.empty()) out = -1;
  else if (f == "0") out = 0;
  else if (f == "1") out = 1;
  else return false;
  return true;
}

}  // namespace

bool parse_row(std::string_view line, LogRow* row, std::string* why) {
  std::string_view fields[kColumns];
  std::string event;
  int n = 0;
  std::size_t i = 0;
  while (true) {
    if (n == kColumns) {
      if (why) *why = "more than " + std::to_string(kColumns) + " fields";
      return false;
    }
    if (n == static_cast<int>(kEventColumn) && i < line.size() && line[i] == '"') {  // a quoted event
      for (++i; i < line.size(); ++i) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') ++i;
          else break;
        }
        event.push_back(line[i]);
      }
      if (i >= line.size()) {
        if (why) *why = "a quote that does not end";
        return false;
      }
      ++i;
      fields[n++] = {};
      if (i == line.size()) break;
      if (line[i] != ',') {
        if (why) *why = "text after a quoted field";
        return false;
      }
      ++i;
      continue;
    }
    const auto comma = line.find(',', i);
    fields[n++] = line.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
    if (comma == std::string_view::npos) break;
    i = comma + 1;
  }
  if (n != kColumns && n != kColumns - static_cast<int>(kLevelColumns) && n != kOlderColumns) {
    if (why) *why = "expected " + std::to_string(kColumns - static_cast<int>(kLevelColumns)) + " fields, found " + std::to_string(n);
    return false;
  }
  LogRow out;
  Reading& r = out.reading;
  // A column the row does not have (an older log's) stays empty.
  auto column = [&fields, n](std::size_t i) {
    const std::size_t c = column_of(i);
    return c < static_cast<std::size_t>(n) ? fields[c] : std::string_view{};
  };
  bool numbers_ok = true;
  for (std::size_t i = 0; i < reading::kFields.size() && numbers_ok; ++i) {
    const auto& f = reading::kFields[i];
    if (f.format == reading::Format::Time) numbers_ok = read_number(column(i), r.*f.number) && has(r.*f.number);
    else if (f.format == reading::Format::Number) numbers_ok = read_number(column(i), r.*f.number);
    else if (f.format == reading::Format::Flag) numbers_ok = read_flag(column(i), r.*f.flag);
  }
  if (!numbers_ok) {
    if (why) *why = "a value that is not a number or a 0/1 flag";
    return false;
  }
  // The clock counts whole microseconds from the start; past 2^53 of them a
  // double no longer holds every stamp, and a picture's time axis breaks.
  if (!(r.t_s >= 0 && r.t_s < kMaxLogSeconds)) {
    if (why) *why = "a time stamp outside 0 to 9007199254 s";
    return false;
  }
  for (std::size_t i = 0; i < reading::kFields.size(); ++i) {
    const auto& f = reading::kFields[i];
    if (f.format != reading::Format::Text) continue;
    if (column(i).size() > 3) {
      if (why) *why = "a code rate that is not like 3/4";
      return false;
    }
    r.*f.text = std::string(column(i));
  }
  out.event = event.empty() ? std::string(fields[kEventColumn]) : event;
  *row = std::move(out);
  return true;
}

}  // namespace measurement
