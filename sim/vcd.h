// Value-change dump of the main bus wires (scl, sda, rst), readable by GTKWave
// and sigrok/PulseView. Times are nanoseconds of clock time; changes that
// happen within one clock step (a slave answering an SCL edge) get successive
// nanoseconds so that their order survives.
#pragma once
#include <cstdint>
#include <cstdio>

#include "sim/lines.h"

namespace sim {

class VcdWriter {
 public:
  // Starts a dump on `file` (kept open by the caller; nullptr stops dumping)
  // with the wires' present values as the values at #0.
  void open(std::FILE* file, Lines lines, bool rst);
  // Records the wires' values now; writes only what differs from the last values.
  void record(Lines lines, bool rst, uint64_t t_ns);
  // Writes the closing time stamp: `t_ns`, or one bus bit time (10 us) after
  // the last change when that is later, so that viewers and decoders show
  // the wires up to then (sigrok reads a change at the very last stamp as
  // none).
  void mark_end(uint64_t t_ns);
  bool active() const { return file_ != nullptr; }

 private:
  void check(int result);
  std::FILE* file_ = nullptr;
  Lines lines_;
  bool rst_ = false;
  uint64_t last_ns_ = 0;
};

}  // namespace sim
