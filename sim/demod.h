// The demodulator as a slave on the main bus: a file of 0x3C registers with
// auto-incrementing sub-address, the identity byte, the reset behaviour and
// the I2C repeater bit. Status and measurement registers are filled by the
// signal model, when there is one, just before each byte is read.
#pragma once
#include <array>
#include <cstdint>

#include "sim/slave.h"

namespace sim {

class Demod : public Slave {
 public:
  static constexpr uint8_t kAddress = 0xD0;
  static constexpr uint8_t kId = 0xA1;
  static constexpr std::size_t kRegisters = 0x3C;
  static constexpr uint8_t kI2cRpt = 0x05;
  static constexpr uint64_t kWakeUpUs = 1000;  // deaf this long after a reset

  using Registers = std::array<uint8_t, kRegisters>;

  Demod(SignalModel* signal, const Tuner* tuner) : signal_(signal), tuner_(tuner) { power_on(); }

  bool responds(uint8_t write_addr) const override;
  void begin(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;

  // The reset line changed: power-on state, deaf for kWakeUpUs.
  void reset();
  // Fault: absent (never acknowledges). Coming back is like a reset.
  void set_present(bool present);
  bool present() const { return present_; }

  // An absent chip passes nothing through, whatever its I2CT bit held.
  bool repeater_on() const { return present_ && (regs_[kI2cRpt] & 0x80) != 0; }
  const Registers& regs() const { return regs_; }
  // Test access: set a register byte as the chip itself would.
  void poke(uint8_t sub, uint8_t value);
  uint8_t sub_address() const { return sub_; }

  // Registers the bus cannot write: ID, VSTATUS, NIRH, NIRL, VERROR.
  static bool read_only(uint8_t sub);

 private:
  void power_on();

  SignalModel* signal_;
  const Tuner* tuner_;
  Registers regs_{};
  uint8_t sub_ = 0;          // register pointer
  bool expect_sub_ = false;  // the next byte written is a sub-address
  bool present_ = true;
  uint64_t deaf_until_us_ = 0;  // no acknowledge before this time
};

}  // namespace sim
