// The pieces a simulated module is made of: I2C slaves as the bus engine sees
// them, the synthesizer and signal models, and the transponders on the dish.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// One I2C slave as the bus engine sees it. The engine (sim/bus) decodes the lines
// (START/STOP at any time, address, ACK slots, data on SCL falling edges) and calls these.
class Slave {
 public:
  virtual ~Slave() = default;
  virtual bool responds(uint8_t write_addr) const = 0; // present and this is its 8-bit write address
  virtual void begin(bool read) { (void)read; }        // addressed after a START; read = R/W bit
  virtual bool write(uint8_t byte) = 0;                // byte received in a write transfer; true = ACK
  virtual uint8_t read() = 0;                          // next byte to send in a read transfer
  virtual void end() {}                                // STOP or a new START ended the transfer
};

// level_db: the power density at the carrier's centre in dB above the noise
// floor; NaN (the default) takes its Es/N0.
struct Transponder {
  double mhz; double msps; int cr_num; int cr_den; double esn0_db;
  double level = std::numeric_limits<double>::quiet_NaN();
};
inline double level_db(const Transponder& t) { return std::isnan(t.level) ? t.esn0_db : t.level; }

// The four carriers a default run receives.
std::vector<Transponder> default_transponders();

// Parses "F:SR:CR:SNR[:LEVEL][;...]" (MHz, MS/s, one of 1/2 2/3 3/4 5/6 7/8,
// dB, dB above the floor).
// On failure returns false, leaves `out` untouched and says why in *error.
bool parse_carriers(const std::string& text, std::vector<Transponder>& out, std::string* error);

// The synthesizer model (implemented in sim/synth.*).
class Tuner : public Slave {
 public:
  virtual double lo_hz() const = 0;               // oscillator frequency last programmed (0 = never)
  virtual bool locked(uint64_t now_us) const = 0;  // the lock bit as the status byte shows it now
  virtual uint64_t programmed_at_us() const = 0;   // time of the last divider programming
  virtual void set_absent(bool absent) = 0;        // fault: does not acknowledge at all
  virtual void set_never_lock(bool never) = 0;     // fault: acknowledges, never locks
};
std::unique_ptr<Tuner> make_sp5659(uint8_t addr = 0xC2);
std::unique_ptr<Tuner> make_sp5055(uint8_t addr = 0xC2);

// The signal model (implemented in sim/signal.*). The demodulator model calls
// refresh() before it serves any byte of a read, with its 0x3C register bytes,
// so that status and measurement registers (VSTATUS, CFRM/L, NIRH/L, AGC1I,
// AGC2I1/2, RTF, ERRCNT_H/L, DISQ_STAT bit 7 INPORT) follow the signal;
// restart() on a demodulator reset.
class SignalModel {
 public:
  virtual ~SignalModel() = default;
  virtual void refresh(uint64_t now_us, std::array<uint8_t, 0x3C>& regs, const Tuner* tuner) = 0;
  virtual void restart(uint64_t now_us) = 0;
  virtual void set_carrier(bool on) = 0;   // key-script "sim carrier off|on"
  virtual void set_inport(int bit) = 0;    // key-script "sim inport 0|1"
  // key-script "sim esn0 DB": the Es/N0 of the carrier within the capture
  // window of the oscillator at lo_hz; false when there is none.
  virtual bool set_esn0(double /*lo_hz*/, double /*db*/) { return false; }
  // key-script "sim sr MSPS": that carrier's symbol rate.
  virtual bool set_msps(double /*lo_hz*/, double /*msps*/) { return false; }
  // key-script "sim level DBM": that carrier's power at the module's input
  // (sim/power.h), its Es/N0 kept; false when there is none.
  virtual bool set_level(double /*lo_hz*/, double /*dbm*/) { return false; }
  // The Es/N0 set_esn0 would change now (NaN when there is no such carrier),
  // so that a figure that steps it can put it back.
  virtual double esn0_at(double /*lo_hz*/) const { return std::numeric_limits<double>::quiet_NaN(); }
  // The power in dBm set_level would change now (NaN without such a carrier),
  // for a level sweep to put back.
  virtual double level_dbm_at(double /*lo_hz*/) const { return std::numeric_limits<double>::quiet_NaN(); }
};
std::unique_ptr<SignalModel> make_signal(std::vector<Transponder> carriers, uint32_t seed);

}  // namespace sim
