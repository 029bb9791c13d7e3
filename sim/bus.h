// The module's open-drain I2C bus at line level. The master (the PC port)
// drives SCL and pulls SDA; every slave can pull SDA; each wire is the wired
// AND of all that drive it. Two segments: the main bus, and the secondary bus
// behind the demodulator's repeater, which sees the main bus only while the
// repeater is on (idle lines otherwise).
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/port.h"
#include "platform/trace.h"
#include "sim/bus_monitor.h"
#include "sim/lines.h"
#include "sim/slave.h"
#include "sim/vcd.h"

namespace sim {

// The slave side of one segment: decodes START/STOP, address, data and
// acknowledge clocks from line changes and runs the addressed slave.
class SegmentEngine {
 public:
  void attach(Slave* slave) { slaves_.push_back(slave); }
  // The segment's lines took these values.
  void feed(Lines now);
  // The lines were replaced without edges; any open transfer is abandoned.
  void jump(Lines now);
  // Drops an open transfer: the slave is told it ended and SDA is released.
  void abandon();
  // What the slaves do to SDA: false while one pulls it low.
  bool sda() const { return !pull_low_; }
  Slave* selected() const { return selected_; }
  // Counts the calls into a slave: only those can change what the slaves do
  // besides SDA (the demodulator's repeater bit, for one).
  uint32_t slave_calls() const { return slave_calls_; }

 private:
  enum class State { Idle, Address, Write, Read, Wait };
  void start();
  void stop();
  void rise(bool sda);
  void fall();
  void next_read_byte();
  void drive_bit(int bit) { pull_low_ = ((byte_ >> bit) & 1) == 0; }

  std::vector<Slave*> slaves_;
  Lines seen_;
  State state_ = State::Idle;
  Slave* selected_ = nullptr;
  int clocks_ = 0;  // rising SCL edges in the current 9-clock frame
  uint8_t shift_ = 0;
  uint8_t byte_ = 0;  // byte being sent in a read
  bool reading_ = false;
  bool master_ack_ = false;
  bool pull_low_ = false;
  uint32_t slave_calls_ = 0;
};

enum class BusFault { Ok, SdaLow, SclLow, Open };

class Bus {
 public:
  enum Segment { Main = 0, Secondary = 1 };

  // `repeater` tells whether the secondary segment is connected; `on_reset`
  // runs when the module's reset line changes.
  Bus(std::function<bool()> repeater, std::function<void()> on_reset);

  void attach(Segment segment, Slave* slave) { engine_[segment].attach(slave); }

  // The master's outputs: SCL level, SDA pulled low, reset line level.
  void drive(bool scl, bool sda_low, bool rst);
  void set_fault(BusFault fault);
  BusFault fault() const { return fault_; }

  // Something other than the lines changed (repeater, a slave came or went):
  // drop the segment's open transfer and bring the lines up to date.
  void abandon(Segment segment);
  // Re-evaluates the lines and asks the repeater again (after it switched,
  // for instance).
  void settle() { settle(true, 0); }

  // The port's status byte: bit 7 SDA, bit 3 SCL; a constant with both high
  // when the interface is absent.
  uint8_t status() const;
  Lines lines() const { return main_; }
  bool rst() const { return rst_; }
  bool connected() const { return connected_; }
  Slave* selected(Segment segment) const { return engine_[segment].selected(); }

  void set_vcd(std::FILE* file) { vcd_.open(file, main_, rst_); }
  // End of run: an open transfer goes to the trace, the dump gets its last time stamp.
  void flush_trace();


 private:
  Lines compute_main() const {
    if (fault_ == BusFault::Open) return Lines{};  // nothing drives the module's wires
    return Lines{m_scl_ && fault_ != BusFault::SclLow,
                 !m_sda_low_ && fault_ != BusFault::SdaLow && engine_[Main].sda() &&
                     (!connected_ || engine_[Secondary].sda())};
  }
  // requery: the repeater may have switched since it was last asked;
  // first_pass: the passes drive() already made.
  void settle(bool requery, int first_pass = 0);
  void update_connection();
  // A line change to the dump and the monitor, when anyone reads them.
  void record(Lines lines) {
    if (vcd_.active() || monitor_live_ || platform::tracing()) record_edge(lines);
  }
  void record_edge(Lines lines);
  void reset_changed(uint64_t t_us);
  // Whether anyone reads the trace; the monitor starts afresh when someone begins to.
  bool monitoring() {
    const bool live = platform::tracing();
    if (live != monitor_live_) relisten(live);
    return live;
  }
  void relisten(bool live);

  std::function<bool()> repeater_;
  std::function<void()> on_reset_;
  SegmentEngine engine_[2];
  BusMonitor monitor_;
  bool monitor_live_ = false;
  VcdWriter vcd_;
  BusFault fault_ = BusFault::Ok;
  bool m_scl_ = false;  // master outputs as the port registers hold them
  bool m_sda_low_ = false;
  bool m_rst_ = false;
  bool rst_ = false;  // the module's reset line (frozen while the interface is absent)
  bool connected_ = false;
  bool at_rest_ = false;  // the last settle came to rest: the lines stand as every engine saw them
  Lines main_{false, true};  // the main bus as it stands
};

}  // namespace sim
