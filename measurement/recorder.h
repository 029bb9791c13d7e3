// Records the run: listens to the monitoring passes and the bench's events
// (globals/data_out.h), reads the boards once per pass and hands the reading
// to the log file and to an observer (the measure mode's summary and chart).
#pragma once
#include <string>
#include <string_view>

#include "measurement/reading.h"

namespace measurement {

class Observer {
 public:
  virtual ~Observer() = default;
  virtual void pass(const Reading&) {}
  virtual void event(double /*t_s*/, std::string_view /*text*/) {}
};

// log_path empty: no file. The utc column is filled on the real clock only,
// so runs on the virtual clock stay byte for byte the same. False (and
// nothing listening) when the file cannot be created.
// With append the log's earlier rows stay; *not_a_log (when given) tells a
// file that is not such a log (a usage error) from one that cannot be written.
bool start_recording(const std::string& log_path, Observer* observer, std::string* error, bool append = false,
                     bool* not_a_log = nullptr);
// Flushes and closes the log and stops listening. False when the log failed
// at any point (its line was printed then).
bool stop_recording();
// While paused nothing is recorded and the log stays open (to compare
// passes with and without the log in one run).
void pause_recording(bool paused);

}  // namespace measurement
