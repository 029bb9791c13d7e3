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

#include "platform/ports/port.h"
#include "platform/files/trace.h"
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

  // The single-wire changes of a bus at rest, for segments that saw its
  // lines as they stood (Bus::drive's quick path). They do what feed() does
  // for that change, without working out which change it was.
  void clock_rose() {
    seen_.scl = true;
    rise(seen_.sda);
  }
  // true when the fall ended a byte or its acknowledge slot: a slave may
  // have been called.
  bool clock_fell() {
    seen_.scl = false;
    return fall();
  }
  // SDA moved while SCL is low: nothing for a slave but the level to clock in.
  void data_moved(bool sda) { seen_.sda = sda; }

 private:
  enum class State { Idle, Address, Write, Read, Wait };
  void start();
  void stop();
  void rise(bool sda) {
    if (state_ == State::Idle || state_ == State::Wait) return;
    ++clocks_;
    if (clocks_ <= 8) {
      if (state_ != State::Read) shift_ = static_cast<uint8_t>((shift_ << 1) | (sda ? 1 : 0));
    } else if (clocks_ == 9 && state_ == State::Read) {
      master_ack_ = !sda;
    }
  }
  // The 8th and 9th falls answer the byte (frame_end). Before them only a
  // read has a bit to put out; clocks_ is 0 at the master's fall after a
  // START, and all through Idle and Wait.
  bool fall() {
    if (clocks_ >= 8) {
      frame_end();
      return true;
    }
    if (state_ == State::Read && clocks_ > 0) drive_bit(7 - clocks_);
    return false;
  }
  void frame_end();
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

  // The master's outputs as one byte of these bits. They are the port
  // register bits that drive the lines, so the module passes its latches
  // masked.
  static constexpr uint8_t kScl = 0x08;     // SCL released (high)
  static constexpr uint8_t kSdaLow = 0x80;  // SDA pulled low
  static constexpr uint8_t kRst = 0x01;     // reset line level

  // Called on every port write, so the usual cases are handled here: the
  // same outputs again (a bit-banging master rewrites SDA on every bit), and,
  // with nobody recording and no fault, a data bit set up while SCL is low
  // or a clock edge on a bus at rest. Everything else takes drive_edges().
  void drive(uint8_t outputs) {
    const auto moved = static_cast<uint8_t>(outputs ^ outputs_);
    if (at_rest_) {
      if (moved == 0) return;
      if (plain_ && !platform::tracing()) {
        if (moved == kSdaLow && !(outputs & kScl)) {
          outputs_ = outputs;
          sda_settles();
          return;
        }
        if (moved == kScl) {
          outputs_ = outputs;
          if (outputs & kScl)
            clock_rise();
          else
            clock_fall();
          return;
        }
      }
    }
    drive_edges(outputs);
  }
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

  void set_vcd(std::FILE* file) {
    vcd_.open(file, main_, rst_);
    update_plain();
  }
  // End of run: an open transfer goes to the trace, the dump gets its last time stamp.
  void flush_trace();


 private:
  // The quick path's cases. Each leaves the bus as drive_edges() would: the
  // engines see the one wire that moved (feed()'s work for that change), and
  // a pass with no slave called and SDA settled is at rest.
  void clock_rise() {
    // A rising clock only shifts a bit in: no slave is called, SDA stays.
    main_.scl = true;
    engine_[Main].clock_rose();
    if (connected_) engine_[Secondary].clock_rose();
  }
  // Out of line: a fall may call the slaves, and the rest of the quick path
  // stays free of calls that way.
  void clock_fall();
  // With SCL low, SDA as master and slaves now make it; a change is only a
  // level for the engines to note.
  void sda_settles() {
    const bool sda = !(outputs_ & kSdaLow) && engine_[Main].sda() && (!connected_ || engine_[Secondary].sda());
    main_.sda = sda;
    engine_[Main].data_moved(sda);
    if (connected_) engine_[Secondary].data_moved(sda);
  }
  void drive_edges(uint8_t outputs);
  // Whether the quick path may run: no fault, no dump, no monitor.
  void update_plain() { plain_ = fault_ == BusFault::Ok && !vcd_.active() && !monitor_live_; }

  Lines compute_main() const {
    if (fault_ == BusFault::Open) return Lines{};  // nothing drives the module's wires
    return Lines{(outputs_ & kScl) && fault_ != BusFault::SclLow,
                 !(outputs_ & kSdaLow) && fault_ != BusFault::SdaLow && engine_[Main].sda() &&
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
  void reset_changed();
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
  uint8_t outputs_ = 0;  // the master's outputs (kScl, kSdaLow, kRst)
  bool rst_ = false;  // the module's reset line (frozen while the interface is absent)
  bool connected_ = false;
  bool at_rest_ = false;  // the last settle came to rest: the lines stand as every engine saw them
  bool plain_ = false;    // see update_plain(); false is always safe
  Lines main_{false, true};  // the main bus as it stands
};

}  // namespace sim
