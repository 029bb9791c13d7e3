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

namespace measurement {
namespace {

constexpr std::size_t kFlushBytes = 1 << 16;
constexpr uint64_t kFlushEveryUs = 1000000;
constexpr int kColumns = 18;
constexpr int kColumnsWithoutMargin = 17;

void put_number(double v, std::string& out) {
  if (!has(v)) return;
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void put_flag(int v, std::string& out) {
  if (v >= 0) out.push_back(static_cast<char>('0' + v));
}

void put_time(double t_s, std::string& out) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, t_s, std::chars_format::fixed, 6);
  out.append(buf, r.ptr);
}

// RFC 4180: a field with a comma, quote or line end is quoted, quotes doubled.
void put_text(std::string_view s, std::string& out) {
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

void format_row(const Reading& r, std::string_view utc, std::string& out) {
  auto number = [&out](double v) {
    put_number(v, out);
    out.push_back(',');
  };
  auto flag = [&out](int v) {
    put_flag(v, out);
    out.push_back(',');
  };
  put_time(r.t_s, out);
  out.push_back(',');
  out.append(utc);
  out.push_back(',');
  number(r.rx_mhz);
  number(r.offset_mhz);
  number(r.sr_msps);
  out.append(r.cr);
  out.push_back(',');
  for (double v : {r.snr_db, r.ber, r.uncor, r.efs}) number(v);
  for (int v : {r.car, r.prf, r.fsync}) flag(v);
  number(r.agc1);
  number(r.agc2);
  number(r.ip0 >= 0 ? r.ip0 : kEmpty);
  out.push_back(',');  // the event cell stays empty
  put_number(merit::link_margin_db(r.snr_db, r.cr, r.fsync), out);
  out.push_back('\n');
}

void format_event(double t_s, std::string_view utc, std::string_view event, std::string& out) {
  put_time(t_s, out);
  out.push_back(',');
  out.append(utc);
  out.append(",,,,,,,,,,,,,,,");
  put_text(event, out);
  out.append(",\n");
}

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
  std::string header(kLogHeader);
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

std::string LogWriter::utc_now() {
  if (!with_utc_) return {};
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

void LogWriter::flush_now(uint64_t now_us) {
  if (!file_ || buffer_.empty()) return;
  flush();
  flushed_at_us_ = now_us;
}

void LogWriter::maybe_flush(uint64_t now_us) {
  if (buffer_.size() >= kFlushBytes || now_us >= flushed_at_us_ + kFlushEveryUs) {
    flush();
    flushed_at_us_ = now_us;
  }
}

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

bool LogWriter::close() {
  if (file_) {
    flush();
    if (file_ && std::fclose(file_) != 0 && !failed_) {
      failed_ = true;
      std::fprintf(stderr, "dmt31k: %s: write error (%s)\n", path_.c_str(), std::strerror(errno));
    }
    file_ = nullptr;
  }
  return !failed_;
}

namespace {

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
      if (why) *why = "more than 18 fields";
      return false;
    }
    if (n == kColumnsWithoutMargin - 1 && i < line.size() && line[i] == '"') {  // a quoted event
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
  if (n != kColumns && n != kColumnsWithoutMargin) {
    if (why) *why = "expected 18 fields, found " + std::to_string(n);
    return false;
  }
  LogRow out;
  Reading& r = out.reading;
  double ip0 = kEmpty;
  const bool numbers_ok = read_number(fields[0], r.t_s) && has(r.t_s) && read_number(fields[2], r.rx_mhz) &&
                          read_number(fields[3], r.offset_mhz) && read_number(fields[4], r.sr_msps) &&
                          read_number(fields[6], r.snr_db) && read_number(fields[7], r.ber) &&
                          read_number(fields[8], r.uncor) && read_number(fields[9], r.efs) &&
                          read_flag(fields[10], r.car) && read_flag(fields[11], r.prf) &&
                          read_flag(fields[12], r.fsync) && read_number(fields[13], r.agc1) &&
                          read_number(fields[14], r.agc2) && read_number(fields[15], ip0) &&
                          (!has(ip0) || ip0 == 0 || ip0 == 1);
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
  if (fields[5].size() > 3) {
    if (why) *why = "a code rate that is not like 3/4";
    return false;
  }
  r.cr = std::string(fields[5]);
  r.ip0 = has(ip0) ? static_cast<int>(ip0) : -1;
  if (n == kColumns && !read_number(fields[17], out.margin_db)) {
    if (why) *why = "a margin that is not a number";
    return false;
  }
  out.event = event.empty() ? std::string(fields[16]) : event;
  *row = std::move(out);
  return true;
}

}  // namespace measurement
