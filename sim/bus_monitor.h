// A passive listener on the main bus: it samples the lines and turns what they
// did into one text line per transfer, e.g. "S d0+ 01+ 17+ P", written with the
// time of its START. It knows nothing of the master or the slaves.
#pragma once
#include <cstdint>
#include <string>

#include "sim/lines.h"

namespace sim {

class BusMonitor {
 public:
  // The lines as they now stand; t_us is the clock time of the change.
  void feed(Lines now, uint64_t t_us);
  // The reset line changed: "RST 0" / "RST 1". An open transfer line ends first.
  void reset_line(bool level, uint64_t t_us);
  // Lines replaced without edges (interface unplugged or plugged back).
  void jump(Lines now);
  // Ends an open transfer line with "..." (end of run).
  void flush();

 private:
  void start(uint64_t t_us);
  void stop();
  void rise(bool sda);
  void emit(const std::string& ending);

  Lines seen_;
  bool open_ = false;  // inside a transfer line
  uint64_t t0_ = 0;    // its START
  std::string text_;
  int bits_ = 0;  // clocks of the current byte frame (8 data + acknowledge)
  bool high_clock_ = false;  // SCL rose and is still high: maybe a bit, maybe a START/STOP set-up
  unsigned shift_ = 0;
};

}  // namespace sim
