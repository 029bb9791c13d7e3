// The bus in messages, as a kernel I2C adapter takes them: a transfer is a
// list of messages (address, direction, bytes) joined by repeated STARTs and
// ended by one STOP. A port with an adapter (i2c-dev) installs one here; with
// none, the tool clocks the messages onto the port lines itself.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Message flags. kI2cRead and kI2cIgnoreNak have the kernel's values
// (I2C_M_RD, I2C_M_IGNORE_NAK). The other two are this tool's own: they say
// what the line driver does and a kernel adapter cannot, and never reach the
// kernel. On an adapter only the direction goes through; a refusal the line
// driver would pass over is passed over above it (i2c/transfer).
inline constexpr uint16_t kI2cRead = 0x0001;
inline constexpr uint16_t kI2cIgnoreNak = 0x1000;       // a refused byte does not end the message
inline constexpr uint16_t kI2cAckUnchecked = 0x0800;    // read: the address acknowledge is not examined
inline constexpr uint16_t kI2cStartUnchecked = 0x0400;  // the message goes on when its START fails

struct I2cMsg {
  uint8_t addr = 0;  // 7-bit address
  uint16_t flags = 0;
  uint16_t len = 0;
  uint8_t* buf = nullptr;
};

enum class I2cStatus {
  Ok,
  Nak,       // not acknowledged (an adapter cannot tell which byte)
  BusFault,  // timed out, arbitration lost, bus error
  Absent,    // the adapter went away
  Refused,   // not a shape this adapter sends (EOPNOTSUPP, EINVAL): nothing went onto the bus
};

class I2cAdapter {
 public:
  virtual ~I2cAdapter() = default;
  virtual I2cStatus transfer(I2cMsg* msgs, int count) = 0;
  // "i2c-3: CP2112 SMBus Bridge", for the diagnosis and --scan.
  virtual const std::string& name() const = 0;

  // The shapes the bus code found it takes, kept for the rest of the run:
  // the presence probe as a one-byte read (no QUICK, or an address-only
  // message refused), each message a transfer of its own (a combined
  // transfer refused).
  bool read_probes = false;
  unsigned long functions = 0;  // I2C_FUNCS as the adapter gives it, for a report
  bool split_transfers = false;
};

// Installs the adapter (replacing any earlier one); null: the port lines.
void set_i2c_adapter(std::unique_ptr<I2cAdapter> adapter);
I2cAdapter* i2c_adapter();

// Whether the bus code writes each transfer into the trace itself: on every
// port without a bus monitor of its own (all but the simulated module).
void set_transfer_trace(bool on);
bool transfer_trace();

}  // namespace platform
