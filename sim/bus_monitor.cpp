#include "sim/bus_monitor.h"

#include <array>

#include "platform/files/trace.h"

namespace sim {

void BusMonitor::feed(Lines now, uint64_t t_us) {
  const Lines before = seen_;
  seen_ = now;
  // Should both wires move in one step, take the clock first, as the slaves do.
  if (now.scl && !before.scl) rise(before.sda);
  if (!now.scl) high_clock_ = false;
  if (now.sda != before.sda && now.scl) {
    if (now.sda)
      stop();
    else
      start(t_us);
  }
}

void BusMonitor::start(uint64_t t_us) {
  if (open_) {
    // The clock that is high now was the set-up of this START, not a bit.
    if (bits_ <= (high_clock_ ? 1 : 0)) {
      text_ += " Sr";
      bits_ = 0;
      shift_ = 0;
      return;
    }
    // A START in the middle of a byte: the transfer before it was broken off.
    emit(" ...");
  }
  open_ = true;
  t0_ = t_us;
  text_.clear();  // (not text_ = "S": GCC 12 warns falsely on that)
  text_ += 'S';
  bits_ = 0;
  shift_ = 0;
}

void BusMonitor::stop() {
  if (open_) emit(" P");
}

void BusMonitor::rise(bool sda) {
  if (!open_) return;
  high_clock_ = true;
  if (++bits_ <= 8) {
    shift_ = (shift_ << 1) | (sda ? 1U : 0U);
    return;
  }
  constexpr std::array<char, 16> hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                     '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  text_ += ' ';
  text_ += hex[(shift_ >> 4) & 0xF];
  text_ += hex[shift_ & 0xF];
  text_ += sda ? '-' : '+';
  bits_ = 0;
  shift_ = 0;
}

void BusMonitor::emit(const std::string& ending) {
  platform::trace_line(t0_, text_ + ending);
  open_ = false;
  text_.clear();
  bits_ = 0;
  shift_ = 0;
}

void BusMonitor::reset_line(bool level, uint64_t t_us) {
  flush();
  platform::trace_line(t_us, level ? "RST 1" : "RST 0");
}

void BusMonitor::jump(Lines now) {
  flush();
  seen_ = now;
}

void BusMonitor::flush() {
  if (open_) emit(" ...");
}

}  // namespace sim
