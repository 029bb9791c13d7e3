// The measurement log: a CSV file (RFC 4180, "." decimals, header first)
// with one row per monitoring pass and one per event.
//
//   t_s,utc,rx_mhz,offset_mhz,sr_msps,cr,snr_db,ber,uncor,efs,car,prf,fsync,agc1,agc2,ip0,event,margin_db
//
// margin_db, the link margin (merit/figures.h), came last so that readers of
// the older columns keep working; logs written before it (17 columns, the
// header without it) still read. A run with a level calibration (--level-cal)
// adds level_dbm after margin_db (19 columns); a run without has no such column.
// Numbers are written at full precision (the shortest text that reads back
// to the same double); an empty cell is an empty field. Event rows fill only
// t_s, utc and event. The file is written through a buffer that is flushed
// at least once a second of clock time (and by the recorder whenever the
// passes stop), so a killed run loses at most its last second.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "globals/reading_fields.h"
#include "measurement/reading.h"

namespace measurement {

// The header line: t_s, utc, the reading's fields (globals/reading_fields.h)
// after the time stamp, event, and the fields that came after the event
// (margin_db).
// With with_level, the columns of a run with a level calibration too
// (level_dbm, after margin_db); without, the header of every other run.
std::string log_header(bool with_level = false);
inline const std::string kLogHeader = log_header();
inline const std::string kLogHeaderWithLevel = log_header(true);
// The header this run writes.
const std::string& run_log_header();
// The header of a log from before the columns after the event.
std::string older_log_header();
inline const std::string kLogHeaderWithoutMargin = older_log_header();

// The wall clock now as the utc column holds it: "2026-12-24T15:00:00.000Z".
std::string utc_text();

// Appends one pass row / one event row (with its line end) to out. utc is
// the ISO 8601 time or empty.
void format_row(const Reading& r, std::string_view utc, std::string& out);
void format_event(double t_s, std::string_view utc, std::string_view event, std::string& out);

class LogWriter {
 public:
  LogWriter() = default;
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Creates (or truncates) the file and writes the header; with_utc fills the
  // utc column from the wall clock. The file is held under an exclusive lock
  // (flock) until close: a file another writer holds is refused untouched.
  // With append, the rows of a log already in the file stay and the new
  // ones follow; a file that holds something else is refused untouched
  // (not_a_log() then turns true).
  bool open(const std::string& path, bool with_utc, std::string* error, bool append = false);
  bool not_a_log() const { return not_a_log_; }
  bool is_open() const { return file_ != nullptr; }
  // now_us: clock time, for the once-a-second flush.
  void row(const Reading& r, uint64_t now_us);
  void event(double t_s, std::string_view text, uint64_t now_us);
  // Writes out the buffer now (the rows may wait long for the next flush).
  void flush_now(uint64_t now_us);
  // Flushes and closes. False when writing failed at any point.
  bool close();
  bool failed() const { return failed_; }

 private:
  void flush();
  void maybe_flush(uint64_t now_us);
  std::string utc_now();

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string buffer_;
  bool with_utc_ = false;
  bool failed_ = false;
  bool not_a_log_ = false;
  uint64_t flushed_at_us_ = 0;
};

// The time stamps a log can hold: 2^53 microseconds.
inline constexpr double kMaxLogSeconds = 9007199254.740992;

// A log row read back. Pass rows have event empty.
struct LogRow {
  Reading reading;
  std::string event;
};

// Splits one line (without its line end) into a LogRow. False with a reason
// when it is not a row of the log (17, 18 or 19 fields, a number that does not
// read, a flag other than 0/1, a time stamp below 0 or from kMaxLogSeconds).
bool parse_row(std::string_view line, LogRow* row, std::string* why);

}  // namespace measurement
