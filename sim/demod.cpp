/*
 * Models the demodulator as an I2C slave with registers behind a subaddress that advances with
 * each data byte. A write transfer's first byte sets it, and a following read goes on from there.
 * Reads let an attached signal model refresh the registers first.
 */
#include "sim/demod.h"

#include "platform/runtime/clock.h"

namespace sim {

void Demod::power_on() {
  regs_.fill(0);
  regs_[0x00] = kId;
  sub_ = 0;
  expect_sub_ = false;
}

bool Demod::read_only(uint8_t sub) {
  switch (sub) {
    case 0x00:  // ID
    case 0x1B:  // VSTATUS
    case 0x24:  // NIRH
    case 0x25:  // NIRL
    case 0x26:  // VERROR
      return true;
    default:
      return false;
  }
}

bool Demod::responds(uint8_t write_addr) const {
  if (!present_ || write_addr != kAddress) return false;
  // Until the wake-up time after a reset has passed, the address goes unanswered.
  return platform::now_us() >= deaf_until_us_;
}

void Demod::begin(bool read) { expect_sub_ = !read; }

bool Demod::write(uint8_t byte) {
  if (expect_sub_) {
    sub_ = byte;
    expect_sub_ = false;
    return true;
  }
  // Past the last register the chip still acknowledges; nothing is kept.
  if (sub_ < kRegisters && !read_only(sub_)) regs_[sub_] = byte;
  // Dropped bytes advance it too, so the next one still meets its own register.
  ++sub_;
  return true;
}

uint8_t Demod::read() {
  if (signal_) signal_->refresh(platform::now_us(), regs_, tuner_);
  const uint8_t value = sub_ < kRegisters ? regs_[sub_] : 0;
  ++sub_;
  return value;
}

void Demod::reset() {
  power_on();
  const uint64_t now = platform::now_us();
  deaf_until_us_ = now + kWakeUpUs;
  if (signal_) signal_->restart(now);
}

void Demod::set_present(bool present) {
  // Only a change from absent to present resets; repeating true keeps the registers.
  if (present && !present_) {
    present_ = true;
    reset();
    return;
  }
  present_ = present;
}

void Demod::poke(uint8_t sub, uint8_t value) {
  if (sub < kRegisters) regs_[sub] = value;
}

}  // namespace sim
