/*
 * Writes passes as JSON objects, one per line, through a single listener shared by the whole
 * process. Starting opens the stream, then registers with data_out; each pass is then thinned by
 * clock time, turned into text by json_line and flushed. The first write error latches: later
 * passes are dropped, and stopping returns false.
 */
#include "measurement/json_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "globals/data_out.h"
#include "globals/reading_fields.h"
#include "measurement/log.h"
#include "platform/runtime/clock.h"

namespace measurement {
namespace {

class JsonLines final : public data_out::Listener {
 public:
  bool open(const std::string& path, double interval_s, std::string* error) {
    close();
    path_ = path.empty() ? "standard output" : path;
    if (path.empty()) {
      file_ = stdout;
    } else if (!(file_ = std::fopen(path.c_str(), "w"))) {
      *error = path + ": cannot write (" + std::strerror(errno) + ")";
      return false;
    }
    owned_ = !path.empty();
    // Rounds to the nearest microsecond: 0.1 s gives 100000, while 0.0000004 s gives 0, which
    // means every pass.
    interval_us_ = static_cast<uint64_t>(interval_s * 1e6 + 0.5);
    next_us_ = 0;
    failed_ = false;
    with_utc_ = platform::clock_kind() == platform::ClockKind::Real;
    data_out::listen(this);
    return true;
  }

  bool close() {
    // Stop listening first, so that no pass reaches a closed stream.
    data_out::unlisten(this);
    if (file_) {
      if (std::fflush(file_) != 0) fail();
      // Standard output is flushed but left open, since other code may still print to it.
      if (owned_ && std::fclose(file_) != 0) fail();
      file_ = nullptr;
    }
    return !failed_;
  }

  void pass(const reading::Pass& p) override {
    if (!file_ || failed_) return;
    const uint64_t now = platform::now_us();
    if (interval_us_ != 0) {
      if (now < next_us_) return;
      // Counted from this line, not from the previous due time: passes every 0.4 s with a 1 s
      // interval are written at 0, 1.2 and 2.4 s.
      next_us_ = now + interval_us_;
    }
    const std::string line = json_line(p.reading, with_utc_ ? utc_text() : std::string()) + "\n";
    // A line at a time: a pipeline reads each pass as it completes.
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) fail();
  }

 private:
  void fail() {
    if (!failed_) std::fprintf(stderr, "dmt31k: %s: write error (%s)\n", path_.c_str(), std::strerror(errno));
    failed_ = true;
  }

  std::FILE* file_ = nullptr;
  bool owned_ = false;
  std::string path_;
  uint64_t interval_us_ = 0, next_us_ = 0;
  bool failed_ = false;
  bool with_utc_ = false;
};

JsonLines& writer() {
  static JsonLines w;
  return w;
}

}  // namespace

std::string json_line(const Reading& r, std::string_view utc) {
  // Keys in the log's column order.
  nlohmann::ordered_json j;
  for (const auto& f : reading::kFields) {
    if (!reading::shown(f)) continue;
    // Looking the key up creates it as null, so the cases below assign only when there is a value.
    auto& v = j[f.name];
    switch (f.format) {
      case reading::Format::Time:
        // Set before "utc" is added: ordered_json keeps its members in a vector, and an insertion
        // can leave v dangling.
        v = r.*f.number;
        if (!utc.empty()) j["utc"] = utc;
        break;
      case reading::Format::Number:
        if (has(r.*f.number)) v = r.*f.number;
        break;
      case reading::Format::Flag:
        if (r.*f.flag >= 0) v = r.*f.flag;
        break;
      case reading::Format::Text:
        if (!(r.*f.text).empty()) v = r.*f.text;
        break;
    }
  }
  return j.dump();
}

bool start_json_lines(const std::string& path, double interval_s, std::string* error) {
  return writer().open(path, interval_s, error);
}

bool stop_json_lines() { return writer().close(); }

}  // namespace measurement
