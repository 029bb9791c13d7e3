// The simulated front-end module as a port backend: the parallel-port
// registers it answers on, the bus behind them with the demodulator, the
// synthesizer (behind the repeater or on the main bus) and the signal model,
// and the faults a key script can switch.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "platform/ports/port.h"
#include "sim/bus.h"
#include "sim/demod.h"
#include "sim/slave.h"

namespace sim {

struct ModuleOptions {
  bool tuner_through = true;                  // synthesizer behind the repeater, else on the main bus
  std::array<uint16_t, 3> lpt{0x378, 0, 0};  // the BIOS table of port bases
  int module_lpt = 1;                         // the LPT (1..3) the module is wired to
};

class Module : public platform::PortBackend {
 public:
  // Either model may be null: no synthesizer on the bus / registers keep
  // their power-on values.
  Module(const ModuleOptions& options, std::unique_ptr<Tuner> tuner,
         std::unique_ptr<SignalModel> signal);
  ~Module() override;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  void out(unsigned addr, uint8_t value) override;
  uint8_t in(unsigned addr) override;
  uint16_t bios_lpt(int index) override;
  bool wire_timed() const override { return false; }

  // A key script's `sim` line: "demod off|on", "tuner off|on", "lock off|on",
  // "bus ok|sda-low|scl-low|open", "carrier off|on", "inport 0|1",
  // "reg SUB VALUE" (a demodulator register changed as the chip itself would,
  // hex with 0x or decimal).
  // false with the reason in *error when it is not one of those or cannot apply.
  bool command(const std::string& what, std::string* error);
  // The Es/N0 in dB that `sim esn0` changes now: the carrier where the tuner
  // is; NaN without one.
  double esn0() const {
    return signal_ && tuner_ ? signal_->esn0_at(tuner_->lo_hz()) : std::numeric_limits<double>::quiet_NaN();
  }
  // The power in dBm at the input that `sim level` changes now; NaN without a carrier.
  double level_dbm() const {
    return signal_ && tuner_ ? signal_->level_dbm_at(tuner_->lo_hz()) : std::numeric_limits<double>::quiet_NaN();
  }
  // Whether `what` is a well-formed `sim` line (checked when a script loads).
  static bool valid_command(const std::string& what);
  // valid_command with the reason for a key script's message.
  static bool check_command(const std::string& what, std::string* why);

  // Dumps the main bus wires to `file` (kept open by the caller).
  void set_vcd(std::FILE* file) { bus_.set_vcd(file); }
  // End of run, while the trace and VCD files are still open: a transfer
  // still open on the bus goes to the trace (ending "..."), and the dump gets
  // a closing time stamp so viewers show the last changes.
  void flush_trace() { bus_.flush_trace(); }

  // For tests.
  const std::array<uint8_t, 0x3C>& demod_regs() const { return demod_.regs(); }
  void set_demod_reg(uint8_t sub, uint8_t value) {
    demod_.poke(sub, value);
    bus_.settle();  // the byte may be the repeater's
  }
  Tuner* tuner() { return tuner_.get(); }
  SignalModel* signal() { return signal_.get(); }
  bool repeater_on() const { return bus_.connected(); }
  Lines lines() const { return bus_.lines(); }
  bool reset_line() const { return bus_.rst(); }
  BusFault bus_fault() const { return bus_.fault(); }
  // The base address the module answers on; 0 when it is wired to no port.
  unsigned base() const { return base_; }

 private:
  void on_reset();

  ModuleOptions options_;
  unsigned base_ = 0;
  std::unique_ptr<Tuner> tuner_;
  std::unique_ptr<SignalModel> signal_;
  Demod demod_;
  Bus bus_;
  Bus::Segment tuner_segment_ = Bus::Secondary;
  uint8_t data_ = 0;  // port register latches
  uint8_t control_ = 0;
};

}  // namespace sim
