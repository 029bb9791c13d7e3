// Records the run to the measurement log: listens to the completed passes and
// the bench's events (globals/data_out.h) and writes each pass's snapshot as
// a row, a frame-sync change before it as an event row.
#pragma once
#include <string>

#include "measurement/reading.h"

namespace measurement {

// log_path empty: nothing to record (true). The utc column is filled on the
// real clock only, so runs on the virtual clock stay byte for byte the same.
// False (and nothing listening) when the file cannot be created.
bool start_recording(const std::string& log_path, std::string* error);
// Flushes and closes the log and stops listening. False when the log failed
// at any point (its line was printed then).
bool stop_recording();
// While paused nothing is recorded and the log stays open (to compare
// passes with and without the log in one run).
void pause_recording(bool paused);

}  // namespace measurement
