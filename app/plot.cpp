/*
 * Draws saved CSV files as one picture and returns the exit status: 0, 2 for input that cannot be
 * used, 3 when the picture cannot be saved. run_plot reads a file's header line, moves the file
 * back to its start and passes it on by kind. A measurement log or a lone sweep is drawn at once,
 * while blind scans and several sweeps are collected and drawn together at the end. Files are read
 * through LineReader or, for sweeps, whole up to a size limit. The draw call has to come before
 * save_picture, which saves what was drawn last.
 */
#include "app/plot.h"
#include "app/report.h"

#include <cerrno>
#include <optional>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "charts/plot.h"
#include "charts/spectrum_chart.h"
#include "charts/spectrum_chart.h"
#include "measurement/log.h"
#include "spectrum/blindscan.h"
#include "spectrum/sweep.h"

namespace app {
namespace {

constexpr std::size_t kMaxLine = 4096;  // a log row is under 300 characters

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// Reads lines of at most kMaxLine characters through a block buffer; a
// longer one is an error, so a file without line ends is never held whole.
class LineReader {
 public:
  explicit LineReader(std::FILE* f) : f_(f), buf_(1 << 20) {}
  enum class Result { Line, End, TooLong, Unfinished };
  // Looks for a line end from begin_ on and, when none is buffered, moves the partial line to the
  // front and refills behind it. The view handed out points into buf_, so it holds only until the
  // next call. TooLong without a line end does not move begin_, so a caller has to stop there.
  // Unfinished is a last line without '\n'; the call after it gives End.
  Result next(std::string_view* line) {
    while (true) {
      const char* start = buf_.data() + begin_;
      const std::size_t have = end_ - begin_;
      if (const void* nl = std::memchr(start, '\n', have)) {
        const auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        begin_ += len + 1;
        ++number_;
        *line = std::string_view(start, len);
        if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
        return len > kMaxLine ? Result::TooLong : Result::Line;
      }
      // 4097 characters without a line end are already too many. The test also keeps what is
      // carried into a refill at 4096 or less, so fread has room and a count of 0 can stand for
      // the end.
      if (have > kMaxLine) {
        ++number_;
        return Result::TooLong;
      }
      if (eof_) {
        if (have == 0) return Result::End;
        ++number_;
        *line = std::string_view(start, have);
        begin_ = end_;
        return Result::Unfinished;
      }
      std::memmove(buf_.data(), start, have);
      begin_ = 0;
      end_ = have;
      const std::size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, f_);
      end_ += got;
      // Only an empty read counts as the end, not a short one. A read error gives 0 bytes too,
      // which is why plot_log and read_found test ferror after their loops.
      eof_ = got == 0;
    }
  }
  // After the file was moved back to its start.
  void restart() {
    // The buffer still holds bytes from the old position; they are dropped with the end flag, and
    // the count starts again so that messages name the right line.
    begin_ = end_ = 0;
    eof_ = false;
    number_ = 0;
  }
  long number() const { return number_; }

 private:
  std::FILE* f_;
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  long number_ = 0;
};

// t_s of the last complete row: read back from the end, so the time axis is
// known before the one pass over the rows.
bool last_time(std::FILE* f, double* t_s) {
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  const off_t size = ftello(f);
  // The last 8 KiB hold many rows, so finding the end time of a long log costs one short read.
  const off_t from = size > 8192 ? size - 8192 : 0;
  if (fseeko(f, from, SEEK_SET) != 0) return false;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  tail.resize(std::fread(tail.data(), 1, tail.size(), f));
  // Complete lines only: an unfinished last one is dropped, and so is the
  // first when the tail starts inside a line.
  std::size_t end = tail.rfind('\n');
  const std::size_t first = from > 0 ? tail.find('\n') : std::string::npos;
  bool found = false;
  // Walks back from the last line end to the latest line that parses. For "a\nb\nc" read from the
  // file's start, end is 3 and the line tried is "b"; "c" has no line end and is left out. If "b"
  // is not a row, the next turn tries "a".
  while (!found && end != std::string::npos) {
    // With end at 0, end - 1 would wrap to the largest index and rfind would search the whole tail
    // again.
    const std::size_t nl = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
    // In a tail that starts inside the file, what stands before its first line end may be a cut
    // row, which could parse with a wrong time.
    if (nl == std::string::npos && from > 0) break;
    const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    if (from > 0 && start <= first) break;
    std::string_view line(tail.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    measurement::LogRow row;
    if (measurement::parse_row(line, &row, nullptr)) {
      *t_s = row.reading.t_s;
      found = true;
    }
    end = nl;
  }
  return found && fseeko(f, 0, SEEK_SET) == 0;
}

}  // namespace

// The tracker hears of the event before it is asked for the state, so that the answer takes this
// event into account. A sample is added only for Failure; other events leave just their mark.
void add_event(charts::TrendColumns& trend, measurement::StatusTracker& status, double t_s, std::string_view text) {
  status.event(text);
  trend.add_event(t_s, text);
  measurement::Reading none;
  none.t_s = t_s;
  none.car = 0;  // no passes while a line is up: the band turns grey from here
  if (status.state(none) == measurement::RxState::Failure) trend.add(trend_sample(none, measurement::RxState::Failure));
}

namespace {

// The utc cell of a log row ("2026-12-24T23:53:38.125Z", the second field)
// as seconds since 1970; none when it is empty or not such a time.
std::optional<double> utc_seconds(std::string_view line) {
  const auto comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view cell = line.substr(comma + 1, line.find(',', comma + 1) - comma - 1);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, used = 0;
  const std::string text(cell);
  // %n does not count among the 7 results and is stored only once the Z before it has matched.
  // Comparing used with the length thus refuses a missing Z (used stays 0) as well as text after
  // it.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &y, &mo, &d, &h, &mi, &s, &ms, &used) != 7 ||
      used != static_cast<int>(text.size()))
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm takes the fields as UTC whatever the local time zone is; 125 milliseconds add 0.125.
  return static_cast<double>(timegm(&tm)) + ms / 1000.0;
}

// Reads the first and the last row before the main pass, because the trend needs both ends of its
// time axis when it is made. The pass then takes the rows in file order, since the status and the
// sync rule carry state from row to row. An event row goes to add_event and is not counted as a
// pass; a last line without a line end is left out, as in last_time.
int plot_log(std::FILE* f, const Options& o) {
  LineReader lines(f);
  std::string_view line;
  lines.next(&line);  // the header, checked by the caller
  // The first row is read before the last, so that a file that is no log
  // past its header is named by its first bad line.
  const auto first = lines.next(&line);
  if (first == LineReader::Result::End) return say(2, o.plot + ": the log holds no row");
  if (first == LineReader::Result::TooLong) return say(2, o.plot + ":2: line too long for a log row");
  measurement::LogRow row;
  std::string why;
  if (!measurement::parse_row(line, &row, &why)) return say(2, o.plot + ":2: not a log row (" + why + ")");
  double t_last = 0;
  if (!last_time(f, &t_last)) return say(2, o.plot + ": no complete row at its end");
  lines.restart();  // last_time went back to the start
  lines.next(&line);

  measurement::Summary summary;
  measurement::StatusTracker status;
  reading::SyncRule sync;  // the losses by the rule the run counted them with
  std::unique_ptr<charts::TrendColumns> trend;
  std::optional<double> utc_origin;  // the wall clock at t_s 0, from the first utc cell
  for (;;) {
    const auto r = lines.next(&line);
    if (r == LineReader::Result::End || r == LineReader::Result::Unfinished) break;
    if (r == LineReader::Result::TooLong)
      return say(2, o.plot + ":" + std::to_string(lines.number()) + ": line too long for a log row");
    measurement::LogRow row;
    std::string why;
    if (!measurement::parse_row(line, &row, &why))
      return say(2, o.plot + ":" + std::to_string(lines.number()) + ": not a log row (" + why + ")");
    if (!trend) trend = std::make_unique<charts::TrendColumns>(row.reading.t_s, t_last);
    if (o.utc && !utc_origin) {
      // The first readable utc cell need not stand at t_s 0: a wall time of 1000.5 at t_s 0.5 puts
      // the origin at 1000.
      if (const auto at = utc_seconds(line)) utc_origin = *at - row.reading.t_s;
    }
    if (!row.event.empty()) {
      add_event(*trend, status, row.reading.t_s, row.event);
      continue;
    }
    summary.pass(reading::Pass{row.reading, sync.pass(row.reading.fsync)});
    trend->add(trend_sample(row.reading, status.state(row.reading)));
  }
  if (std::ferror(f)) return say(2, o.plot + ": read error (" + std::strerror(errno) + ")");
  // A log of events alone has a trend but no pass, so both are tested.
  if (!trend || summary.passes() == 0) return say(2, o.plot + ": the log holds no pass to draw");
  charts::TrendText words = trend_text(base_name(o.plot), summary);
  if (o.utc) {
    if (!utc_origin) return say(2, o.plot + ": --utc: the log has no utc times (a run on the virtual clock)");
    words.utc_origin_s = *utc_origin;
  }
  charts::draw_trend(*trend, words);
  return save_picture(o.png) ? 0 : 3;
}

constexpr long kMaxSweepFile = 16L << 20;  // the finest sweep (9601 rows) is under 1 MB

}  // namespace

int read_sweep(std::FILE* f, const std::string& name, std::vector<spectrum::Point>& pts) {
  std::string text;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
    text.append(buf, n);
    // Tested after each block of up to 64 KiB, so an oversized input is given up soon after 16 MiB
    // and not read to its end.
    if (static_cast<long>(text.size()) > kMaxSweepFile) return say(2, name + ": too large for a sweep");
  }
  if (std::ferror(f)) return say(2, name + ": read error (" + std::strerror(errno) + ")");
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);  // a byte-order mark, as --plot takes it
  std::string why;
  if (!spectrum::parse_csv(text, pts, why)) return say(2, name + ": " + why);
  if (pts.empty()) return say(2, name + ": the sweep holds no row");
  return 0;
}

namespace {

// A saved sweep (the file at its start).
int plot_sweep(std::FILE* f, const Options& o) {
  std::vector<spectrum::Point> pts;
  if (const int status = read_sweep(f, o.plot, pts)) return status;
  const std::string name = base_name(o.plot);
  char title[128];
  // With the name cut to 40 characters the title needs at most 6 + 40 + 2 + 20 + 7 = 75, well
  // inside the buffer.
  std::snprintf(title, sizeof title, "Sweep %.40s: %zu points", name.c_str(), pts.size());
  charts::draw_spectrum(title, spectrum_trace(pts), {}, false);
  return save_picture(o.png) ? 0 : 3;
}


}  // namespace

std::vector<std::pair<double, double>> spectrum_trace(const std::vector<spectrum::Point>& pts) {
  std::vector<std::pair<double, double>> out;
  for (const auto& p : pts) out.push_back({p.mhz, p.failed() ? NAN : p.power_db});
  return out;
}

charts::TrendSample trend_sample(const measurement::Reading& r, measurement::RxState state) {
  charts::TrendSample s;
  s.t_s = r.t_s;
  s.snr_db = r.snr_db;
  s.ber = r.ber;
  s.uncor = r.uncor;
  // The states are matched one by one, not cast, so the two enums may number them differently.
  switch (state) {
    case measurement::RxState::Locked: s.state = charts::State::Locked; break;
    case measurement::RxState::CarrierOnly: s.state = charts::State::CarrierOnly; break;
    case measurement::RxState::NoCarrier: s.state = charts::State::NoCarrier; break;
    case measurement::RxState::Failure: s.state = charts::State::Failure; break;
  }
  return s;
}

namespace {
// "2.4e-3": the exponent without padding, so the line fits the picture.
std::string short_e(double v) {
  char buf[32];
  // 0.0024 prints as "2.4e-03"; the exponent loses its sign and leading zeros and the result is
  // "2.4e-3". A plus sign is dropped, and 1.0 gives "1.0e0" because the last digit is kept. inf
  // and nan hold no 'e' and are returned as printed.
  std::snprintf(buf, sizeof buf, "%.1e", v);
  std::string s = buf;
  const auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string exp = s.substr(e + 1);
  const bool negative = exp[0] == '-';
  exp.erase(0, 1);
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return s.substr(0, e + 1) + (negative ? "-" : "") + exp;
}
}  // namespace

charts::TrendText trend_text(const std::string& name, const measurement::Summary& s) {
  using measurement::has;
  charts::TrendText t;
  char buf[200];
  std::snprintf(buf, sizeof buf, "%.24s  %.3f MHz  %.4f MS/s  %s  %ld passes, %d lock lost", name.c_str(),
                has(s.rx_mhz()) ? s.rx_mhz() : 0.0, has(s.sr_msps()) ? s.sr_msps() : 0.0,
                s.cr().empty() ? "-" : s.cr().c_str(), s.passes(), s.lock_losses());
  t.title = buf;
  // The counts are tested first, so that no figures of an empty statistic are printed. UNCOR is
  // shown only when no BER was counted.
  if (s.snr().n) {
    std::snprintf(buf, sizeof buf, "SNR min/mean/max %.1f/%.1f/%.1f dB", s.snr().min, s.snr().mean(), s.snr().max);
    t.stats = buf;
  } else {
    t.stats = "SNR not measured";
  }
  if (s.ber().n) t.stats += "   BER mean " + short_e(s.ber().mean()) + " max " + short_e(s.ber().max);
  else if (s.uncor().n) t.stats += "   UNCOR total " + measurement::json_number(s.uncor().sum) +
                                   " max " + measurement::json_number(s.uncor().max);
  return t;
}

bool save_picture(const std::string& path) {
  std::string error;
  if (charts::save(path, &error)) return true;
  say(3, path + ": " + error);
  return false;
}

namespace {

// A blind scan's CSV (--blindscan's output) as marks; 0, or the exit status
// after one line on stderr.
int read_found(std::FILE* f, const std::string& name, std::vector<charts::SpectrumMark>& marks) {
  LineReader lines(f);
  std::string_view line;
  lines.next(&line);  // the header, checked by the caller
  for (;;) {
    const auto r = lines.next(&line);
    if (r == LineReader::Result::End) break;
    const std::string where = name + ":" + std::to_string(lines.number());
    if (r == LineReader::Result::TooLong) return say(2, where + ": line too long for a blind-scan row");
    if (line.empty()) continue;
    const std::string text(line);
    charts::SpectrumMark m;
    char cr[8] = {};
    int locked = 0, lock_ms = 0, used = 0;
    // A locked row is "mhz,sr_msps,cr,snr_db,1,lock_ms", an unlocked one "mhz,sr_msps,,,0,".
    // Comparing used with the length makes the pattern cover the whole line. At most 7 characters
    // go into cr, leaving room for its end zero. lock_ms is read to check the row's form and is
    // not kept in the mark.
    if (std::sscanf(text.c_str(), "%lf,%lf,%7[0-9/],%lf,1,%d%n", &m.mhz, &m.sr_msps, cr, &m.snr_db, &lock_ms, &used) == 5 &&
        used == static_cast<int>(text.size())) {
      locked = 1;
    } else if (!(std::sscanf(text.c_str(), "%lf,%lf,,,0,%n", &m.mhz, &m.sr_msps, &used) == 2 &&
                 used == static_cast<int>(text.size()))) {
      return say(2, where + ": not a blind-scan row (mhz,sr_msps,cr,snr_db,locked,lock_ms)");
    }
    // %lf also reads "nan" and "inf", which the form test above lets through.
    if (!std::isfinite(m.mhz) || !std::isfinite(m.sr_msps) || m.mhz < 0 || m.mhz > 1e5)
      return say(2, where + ": not a blind-scan row (the frequency)");
    m.locked = locked == 1;
    m.cr = cr;
    marks.push_back(m);
  }
  if (std::ferror(f)) return say(2, name + ": read error (" + std::strerror(errno) + ")");
  return 0;
}

std::vector<std::string> plot_files(const std::string& list) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    // "a.csv," gives "a.csv" and an empty name, and an empty list gives one empty name. Empty
    // parts are kept because run_plot refuses them with a message.
    const auto comma = list.find(',', at);
    out.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) return out;
    at = comma + 1;
  }
}

}  // namespace

int run_plot(const Options& options) {
  charts::set_fixed_y(options.ymin, options.ymax);
  const std::vector<std::string> names = plot_files(options.plot);
  std::vector<charts::SpectrumSeries> sweeps;
  std::vector<charts::SpectrumMark> marks;
  for (const std::string& name : names) {
    if (name.empty()) return say(2, "--plot: an empty file name in the list");
    // plot_log and plot_sweep take the file's name from o.plot, so they get a copy that holds one
    // name instead of the list.
    Options o = options;
    o.plot = name;
    File f(std::fopen(name.c_str(), "rb"));
    if (!f) return say(2, name + ": cannot read (" + std::strerror(errno) + ")");
    LineReader lines(f.get());
    std::string_view header;
    const auto r = lines.next(&header);
    if (r == LineReader::Result::End) return say(2, name + ": empty file, not a log");
    if (r == LineReader::Result::TooLong) return say(2, name + ": the first line is not a header");
    // Editors on some systems begin a saved CSV with a UTF-8 byte-order mark.
    if (header.starts_with("\xEF\xBB\xBF")) header.remove_prefix(3);
    const std::string head(header);
    // The reader has already taken in up to 1 MiB, so the file goes back to its start for the next
    // one. That one meets the header again, and any byte-order mark, which was taken off only for
    // the comparisons here.
    if (std::fseek(f.get(), 0, SEEK_SET) != 0) return say(2, name + ": cannot read it twice");
    if (head == measurement::kLogHeader || head == measurement::kLogHeaderWithoutMargin ||
        head == measurement::kLogHeaderWithLevel) {
      // A log's trend has a time axis of its own: one log a picture.
      if (names.size() > 1)
        return say(2, "--plot: " + name + " is a measurement log; logs are drawn one at a time (sweeps and blind scans go together)");
      return plot_log(f.get(), o);
    }
    if (o.utc) return say(2, "--utc: " + name + " is not a measurement log");
    if (head == spectrum::kSweepHeader) {
      if (names.size() == 1) return plot_sweep(f.get(), o);
      std::vector<spectrum::Point> pts;
      if (const int status = read_sweep(f.get(), name, pts)) return status;
      sweeps.push_back({base_name(name), spectrum_trace(pts)});
      continue;
    }
    if (head == spectrum::found_header()) {
      if (const int status = read_found(f.get(), name, marks)) return status;
      continue;
    }
    return say(2, name + ": not a measurement log, a sweep or a blind scan (the first line is none of their headers)");
  }
  std::string title = sweeps.empty() ? "Blind scan" : sweeps.size() == 1 ? "Sweep" : std::to_string(sweeps.size()) + " sweeps";
  if (!marks.empty()) title += ", " + std::to_string(marks.size()) + (marks.size() == 1 ? " transponder" : " transponders");
  std::string files;
  for (const auto& n : names) files += (files.empty() ? ": " : ", ") + base_name(n);
  title += files;
  // A title of 79 characters or more keeps its first 75 and gets "...", so 78 is the longest
  // drawn.
  if (title.size() > 78) title = title.substr(0, 75) + "...";
  charts::draw_spectra(title, sweeps, marks);
  return save_picture(options.png) ? 0 : 3;
}

}  // namespace app
