// Simulated PLL synthesizers: the SP5659 and SP5055 as I2C slaves. They read
// their messages the way the chips do (after the address, bit 7 of a byte
// pair's first byte tells divider from control), work out the oscillator
// frequency from a 4 MHz crystal and answer a status read with the lock bit,
// which comes up a few milliseconds after a programming that puts the
// oscillator inside 950..2150 MHz (sooner after a small step) and never
// outside it.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/slave.h"

namespace sim {

class SynthModel : public Tuner {
 public:
  static constexpr double kXtalHz = 4e6;
  static constexpr double kMinLoHz = 950e6;
  static constexpr double kMaxLoHz = 2150e6;
  static constexpr uint64_t kLockDelayUs = 5000;
  // A programming that moves the oscillator by less than kSmallStepHz from
  // where the last one put it locks after kSmallStepLockUs.
  static constexpr double kSmallStepHz = 20e6;
  static constexpr uint64_t kSmallStepLockUs = 1000;
  static constexpr uint8_t kLockBit = 0x40;

  explicit SynthModel(uint8_t addr) : addr_(addr) {}

  // Slave
  bool responds(uint8_t write_addr) const override { return !absent_ && write_addr == addr_; }
  void begin(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;
  void end() override;

  // Tuner
  double lo_hz() const override { return programmed_ ? lo_hz_ : 0.0; }
  bool locked(uint64_t now_us) const override;
  uint64_t programmed_at_us() const override { return programmed_at_; }
  void set_absent(bool absent) override { absent_ = absent; }
  void set_never_lock(bool never) override { never_lock_ = never; }

  // What the chip holds, for tests.
  uint32_t divider() const { return divider_; }
  uint8_t control1() const { return control1_; }
  uint8_t control2() const { return control2_; }  // SP5659 control 2 / SP5055 port byte
  // Bytes of the last write message, the address first.
  const std::vector<uint8_t>& last_message() const { return last_message_; }
  int messages() const { return messages_; }       // write messages seen
  int status_reads() const { return status_reads_; }

 protected:
  // The divider bits the chip takes from the two divider bytes and control 1.
  virtual uint32_t decode_divider(uint8_t high, uint8_t low, uint8_t c1) const = 0;
  virtual double step_hz(uint8_t c1) const = 0;  // oscillator step per divider count; 0 = none

 private:
  enum class Expect { First, DividerLow, Control2 };
  void reprogram();

  uint8_t addr_;
  bool absent_ = false;
  bool never_lock_ = false;
  bool have_divider_ = false;
  bool programmed_ = false;
  uint64_t programmed_at_ = 0;
  uint64_t lock_delay_us_ = kLockDelayUs;
  double lo_hz_ = 0.0;
  double lo_before_ = -1.0;  // the oscillator as the message found it; < 0 never programmed
  uint32_t divider_ = 0;
  uint8_t div_high_ = 0;
  uint8_t div_low_ = 0;
  uint8_t control1_ = 0;
  uint8_t control2_ = 0;
  Expect expect_ = Expect::First;
  bool reading_ = false;
  std::vector<uint8_t> message_;
  std::vector<uint8_t> last_message_;
  int messages_ = 0;
  int status_reads_ = 0;
};

// SP5659: N has 17 bits (bits 15 and 16 in control 1 bits 6 and 5), the
// prescaler is 2 when control 1 bit 4 is set, else 1, and control 1 bits 3..0
// select the reference ratio (code 8 selects none).
class Sp5659Model final : public SynthModel {
 public:
  using SynthModel::SynthModel;
  static int ref_ratio(int code);  // 0 for code 8
  int prescaler() const { return (control1() & 0x10) ? 2 : 1; }
  int ref_ratio() const { return ref_ratio(control1() & 0x0F); }
  int charge_pump() const { return control2() >> 6; }

 protected:
  uint32_t decode_divider(uint8_t high, uint8_t low, uint8_t c1) const override;
  double step_hz(uint8_t c1) const override;
};

// SP5055: 15-bit N in 125 kHz steps (prescaler 16, reference 512); control
// bit 6 is the charge pump, the byte after it the port.
class Sp5055Model final : public SynthModel {
 public:
  using SynthModel::SynthModel;
  int charge_pump() const { return (control1() >> 6) & 1; }
  uint8_t port() const { return control2(); }

 protected:
  uint32_t decode_divider(uint8_t high, uint8_t low, uint8_t c1) const override;
  double step_hz(uint8_t c1) const override;
};

}  // namespace sim
