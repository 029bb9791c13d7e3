// --json-lines: every completed pass (or one every --json-interval seconds)
// as one JSON object on a line of its own, for pipelines that take JSON. The
// keys are the log's columns (the reading table's names) without the event;
// an empty value is null, a flag 0 or 1, the code rate a string. "utc" is
// there on the real clock only, so runs on the virtual clock stay the same.
#pragma once
#include <string>
#include <string_view>

#include "measurement/reading.h"

namespace measurement {

// One pass as its line (without the line end); utc empty: no "utc" key.
std::string json_line(const Reading& r, std::string_view utc);

// path empty: standard output. interval_s 0: every pass; else a pass is
// written once interval_s clock seconds have passed since the last line.
// False with the reason when the file cannot be created.
bool start_json_lines(const std::string& path, double interval_s, std::string* error);
// Stops and closes; false when writing failed at any point (said on stderr).
bool stop_json_lines();

}  // namespace measurement
