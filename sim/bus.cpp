#include "sim/bus.h"

#include <utility>

#include "platform/runtime/clock.h"

namespace sim {

// ---- one segment's slave side ----

void SegmentEngine::feed(Lines now) {
  if (now == seen_) return;  // the settle's second look, or a segment the change passed by
  const Lines before = seen_;
  seen_ = now;
  if (now.scl != before.scl) {
    if (now.scl)
      rise(before.sda);
    else
      fall();
  }
  if (now.sda != before.sda && now.scl) {
    if (now.sda)
      stop();
    else
      start();
  }
}

void SegmentEngine::jump(Lines now) {
  abandon();
  seen_ = now;
}

void SegmentEngine::abandon() {
  ++slave_calls_;
  if (selected_) selected_->end();
  selected_ = nullptr;
  state_ = State::Idle;
  clocks_ = 0;
  pull_low_ = false;
}

void SegmentEngine::start() {
  // A START ends whatever was going on, repeated or not.
  ++slave_calls_;
  if (selected_) selected_->end();
  selected_ = nullptr;
  state_ = State::Address;
  clocks_ = 0;
  shift_ = 0;
  pull_low_ = false;
}

void SegmentEngine::stop() {
  ++slave_calls_;
  if (selected_) selected_->end();
  selected_ = nullptr;
  state_ = State::Idle;
  clocks_ = 0;
  pull_low_ = false;
}

void SegmentEngine::frame_end() {
  if (state_ == State::Idle || state_ == State::Wait) return;
  if (clocks_ == 8) {
    // The byte is complete: answer it in the acknowledge slot.
    ++slave_calls_;
    switch (state_) {
      case State::Address: {
        const auto write_addr = static_cast<uint8_t>(shift_ & 0xFE);
        for (Slave* s : slaves_) {
          if (s->responds(write_addr)) {
            selected_ = s;
            break;
          }
        }
        if (!selected_) {
          state_ = State::Wait;  // not for anyone here: sit out until START or STOP
          clocks_ = 0;
          return;
        }
        reading_ = (shift_ & 1) != 0;
        selected_->begin(reading_);
        pull_low_ = true;
        break;
      }
      case State::Write:
        pull_low_ = selected_->write(shift_);
        break;
      case State::Read:
        pull_low_ = false;  // the master acknowledges
        break;
      default:
        break;
    }
    return;
  }
  // End of the acknowledge slot.
  clocks_ = 0;
  shift_ = 0;
  pull_low_ = false;
  switch (state_) {
    case State::Address:
      state_ = reading_ ? State::Read : State::Write;
      if (reading_) next_read_byte();
      break;
    case State::Read:
      if (master_ack_)
        next_read_byte();
      else
        state_ = State::Wait;  // not acknowledged: the read is over
      break;
    default:
      break;
  }
}

void SegmentEngine::next_read_byte() {
  ++slave_calls_;
  byte_ = selected_->read();
  drive_bit(7);
}

// ---- the bus ----

Bus::Bus(std::function<bool()> repeater, std::function<void()> on_reset)
    : repeater_(std::move(repeater)), on_reset_(std::move(on_reset)) {
  main_ = compute_main();
  engine_[Main].jump(main_);
  engine_[Secondary].jump(Lines{});
  monitor_.jump(main_);
  monitor_live_ = platform::tracing();
  update_plain();
}

void Bus::relisten(bool live) {
  if (live) {
    // What the lines did while nobody listened is gone: begin at the next START.
    monitor_ = BusMonitor{};
    monitor_.jump(main_);
  }
  monitor_live_ = live;
  update_plain();
}

void Bus::record_edge(Lines lines) {
  const bool vcd = vcd_.active();
  const bool text = monitoring();
  if (!vcd && !text) return;
  if (vcd) vcd_.record(lines, rst_, platform::now_ns());
  if (text) monitor_.feed(lines, platform::now_us());
}

void Bus::reset_changed() {
  if (vcd_.active()) vcd_.record(main_, rst_, platform::now_ns());
  if (monitoring()) monitor_.reset_line(rst_, platform::now_us());
  if (on_reset_) on_reset_();
}

void Bus::drive_edges(uint8_t outputs) {
  outputs_ = outputs;
  const bool rst = (outputs & kRst) != 0;
  bool requery = false;
  if (fault_ != BusFault::Open && rst != rst_) {
    rst_ = rst;
    reset_changed();
    requery = true;  // a reset drops the repeater
  }
  if (requery) {
    settle(true);
    return;
  }
  // A master edge in one pass: the lines, then the slaves;
  // only when a slave was called or moved SDA do further passes follow.
  const Lines now = compute_main();
  if (now != main_) {
    record(now);
    main_ = now;
  }
  SegmentEngine& main = engine_[Main];
  SegmentEngine& secondary = engine_[Secondary];
  const bool main_sda = main.sda(), secondary_sda = secondary.sda();
  const uint32_t calls = main.slave_calls() + secondary.slave_calls();
  main.feed(now);
  if (connected_) secondary.feed(now);
  const bool called = calls != main.slave_calls() + secondary.slave_calls();
  if (!called && main_sda == main.sda() && secondary_sda == secondary.sda()) {
    at_rest_ = true;
    return;
  }
  settle(called, 1);
}

void Bus::clock_fall() {
  main_.scl = false;
  bool framed = engine_[Main].clock_fell();
  if (connected_) framed = engine_[Secondary].clock_fell() || framed;
  // The slaves answered a byte and may have switched the repeater. With SCL
  // low, all that follows is SDA where they left it: no edge for anyone.
  if (framed) update_connection();
  sda_settles();  // an acknowledge, or a read's next bit
}

void Bus::set_fault(BusFault fault) {
  if (fault == fault_) return;
  const bool was_open = fault_ == BusFault::Open;
  fault_ = fault;
  update_plain();
  if (was_open || fault == BusFault::Open) {
    // The master was plugged out or back in: no edge of that means anything.
    const Lines now = compute_main();
    engine_[Main].jump(now);
    if (connected_) engine_[Secondary].jump(now);
    if (monitoring()) monitor_.jump(now);
    if (vcd_.active()) vcd_.record(now, rst_, platform::now_ns());
    main_ = now;
    if (was_open && ((outputs_ & kRst) != 0) != rst_) {
      // The reset line moved while unplugged.
      rst_ = (outputs_ & kRst) != 0;
      reset_changed();
    }
  }
  settle(true);
}

void Bus::abandon(Segment segment) {
  engine_[segment].abandon();
  settle(true);
}

void Bus::update_connection() {
  const bool conn = repeater_ && repeater_();
  if (conn != connected_) {
    connected_ = conn;
    engine_[Secondary].jump(conn ? compute_main() : Lines{});
  }
}

void Bus::settle(bool requery, int first_pass) {
  // Slaves answer edges by pulling or releasing SDA while SCL is low, so this
  // comes to rest in a pass or two; the bound only guards against a slave
  // model that keeps changing its mind. The repeater can only have switched
  // where a slave was called (or the module was reset), so it is asked then.
  at_rest_ = false;
  for (int pass = first_pass; pass < 8; ++pass) {
    if (requery) update_connection();
    const Lines now = compute_main();
    if (now != main_) {
      record(now);
      main_ = now;
    }
    const bool main_sda = engine_[Main].sda(), secondary_sda = engine_[Secondary].sda();
    const uint32_t calls = engine_[Main].slave_calls() + engine_[Secondary].slave_calls();
    engine_[Main].feed(now);
    if (connected_) engine_[Secondary].feed(now);  // else it stands at idle lines since it was cut off
    requery = calls != engine_[Main].slave_calls() + engine_[Secondary].slave_calls();
    if (!requery && main_sda == engine_[Main].sda() && secondary_sda == engine_[Secondary].sda()) {
      at_rest_ = true;
      return;
    }
  }
}

void Bus::flush_trace() {
  if (monitoring()) monitor_.flush();
  vcd_.mark_end(platform::now_ns());
}

uint8_t Bus::status() const {
  if (fault_ == BusFault::Open) return platform::kAbsentStatus;
  return static_cast<uint8_t>((main_.sda ? 0x80 : 0) | (main_.scl ? 0x08 : 0));
}

}  // namespace sim
