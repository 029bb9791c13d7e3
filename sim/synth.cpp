/*
 * Decodes the bytes of I2C writes into divider and control registers, turns them into an
 * oscillator frequency and times the lock bit from the last programming. begin(), write() and
 * end() step through one message, while reprogram() gets the frequency from the chip's own
 * decode_divider() and step_hz(). The registers outlive a message, so a later one may send control
 * bytes alone.
 */
#include "sim/synth.h"

#include <array>
#include <cmath>

#include "platform/runtime/clock.h"

namespace sim {

void SynthModel::begin(bool read) {
  reading_ = read;
  message_.assign(1, static_cast<uint8_t>(addr_ | (read ? 1 : 0)));
  expect_ = Expect::First;
  // Taken once a message, so that divider bytes followed by control 1, which program twice,
  // measure both steps from the same start; otherwise the second could pass for a small step and
  // lock too soon.
  lo_before_ = programmed_ ? lo_hz_ : -1.0;
  if (read) ++status_reads_;
}

bool SynthModel::write(uint8_t byte) {
  message_.push_back(byte);
  switch (expect_) {
    case Expect::First:
      if (byte & 0x80) {
        control1_ = byte;
        expect_ = Expect::Control2;
        reprogram();  // control 1 carries divider bits and the step
      } else {
        div_high_ = byte;
        expect_ = Expect::DividerLow;
      }
      break;
    case Expect::DividerLow:
      div_low_ = byte;
      have_divider_ = true;
      expect_ = Expect::First;
      reprogram();
      break;
    case Expect::Control2:
      control2_ = byte;
      expect_ = Expect::First;
      break;
  }
  return true;
}

uint8_t SynthModel::read() { return locked(platform::now_us()) ? kLockBit : 0; }

void SynthModel::end() {
  // message_ starts with the address, so a size of 1 means no data byte came.
  if (!reading_ && message_.size() > 1) {
    last_message_ = message_;
    ++messages_;
  }
  message_.clear();
  reading_ = false;
  expect_ = Expect::First;
}

bool SynthModel::locked(uint64_t now_us) const {
  if (!programmed_ || never_lock_) return false;
  if (lo_hz_ < kMinLoHz || lo_hz_ > kMaxLoHz) return false;
  return now_us >= programmed_at_ + lock_delay_us_;
}

void SynthModel::reprogram() {
  if (!have_divider_) return;  // the loop has nothing to lock to yet
  divider_ = decode_divider(div_high_, div_low_, control1_);
  lo_hz_ = divider_ * step_hz(control1_);
  programmed_ = true;
  // Programming the same frequency again also restarts the lock time, with the short delay.
  programmed_at_ = platform::now_us();
  const bool small = lo_before_ >= 0 && std::abs(lo_hz_ - lo_before_) < kSmallStepHz;
  lock_delay_us_ = small ? kSmallStepLockUs : kLockDelayUs;
}

int Sp5659Model::ref_ratio(int code) {
  static constexpr std::array<int, 16> kRatios{2, 4, 8, 16, 32, 64, 128, 256, 0, 5, 10, 20, 40, 80, 160, 320};
  return code >= 0 && code < 16 ? kRatios[static_cast<std::size_t>(code)] : 0;
}

uint32_t Sp5659Model::decode_divider(uint8_t high, uint8_t low, uint8_t c1) const {
  return static_cast<uint32_t>((c1 >> 5) & 1) << 16 | static_cast<uint32_t>((c1 >> 6) & 1) << 15 |
         static_cast<uint32_t>(high & 0x7F) << 8 | low;
}

double Sp5659Model::step_hz(uint8_t c1) const {
  const int ratio = ref_ratio(c1 & 0x0F);
  // A step of 0 puts the oscillator at 0 Hz, below kMinLoHz, so locked() stays false.
  if (ratio == 0) return 0.0;
  const int psc = (c1 & 0x10) ? 2 : 1;
  // Code 5 selects 64: 4 MHz / 64 = 62.5 kHz a count, or 125 kHz with bit 4 set.
  return psc * kXtalHz / ratio;
}

uint32_t Sp5055Model::decode_divider(uint8_t high, uint8_t low, uint8_t) const {
  return static_cast<uint32_t>(high & 0x7F) << 8 | low;
}

double Sp5055Model::step_hz(uint8_t) const { return 16 * kXtalHz / 512; }

std::unique_ptr<Tuner> make_sp5659(uint8_t addr) { return std::make_unique<Sp5659Model>(addr); }
std::unique_ptr<Tuner> make_sp5055(uint8_t addr) { return std::make_unique<Sp5055Model>(addr); }

}  // namespace sim
