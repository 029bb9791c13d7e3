// The parallel-port registers by I/O address, and the BIOS table of port bases.
// The tool calls the free functions; a backend (simulated module or ppdev)
// chosen once at start-up answers them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/runtime/clock.h"

namespace platform {

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  // Byte write to a port register (data = base, control = base + 2).
  virtual void out(unsigned addr, uint8_t value) = 0;
  // Byte read of a port register (status = base + 1).
  virtual uint8_t in(unsigned addr) = 0;
  // The BIOS table of parallel port bases, index 0..2 (LPT1..LPT3); 0 where absent.
  virtual uint16_t bios_lpt(int index) = 0;
  // Whether a wire's timing depends on the bus delays being spun; a model
  // in the process reads only the clock, so its delays are paced.
  virtual bool wire_timed() const { return true; }
};

// The status byte of a port whose interface is absent: the lines read high
// whatever the outputs do, so the line test and the recovery see the fault.
inline constexpr uint8_t kAbsentStatus = 0x88;

// A device backend whose driver stopped answering in the middle of a run
// (unplugged, driver unloaded): each failing read gives the absent
// interface's status, and the first failure is named once on stderr.
class PortFailure {
 public:
  explicit PortFailure(std::string device) : device_(std::move(device)) {}
  // `call` is the request that failed, `e` its errno.
  void report(const char* call, int e);

 private:
  std::string device_;
  bool failed_ = false;
};

namespace port_detail {
// The installed backend, read on every access: a plain pointer, no
// first-use guard or call in between.
extern constinit PortBackend* backend;
}  // namespace port_detail

// Installs the backend (replacing any earlier one).
void set_port_backend(std::unique_ptr<PortBackend> backend);
inline PortBackend* port_backend() { return port_detail::backend; }

// Each access costs 1 µs of virtual clock time.
inline void outp(unsigned addr, uint8_t value) {
  port_access();
  if (auto* b = port_detail::backend) b->out(addr, value);
}

inline uint8_t inp(unsigned addr) {
  port_access();
  // No backend: nothing drives the status lines, they read high.
  auto* b = port_detail::backend;
  return b ? b->in(addr) : 0xFF;
}

// A 16-bit word of the BIOS data area; only the port table (0x40:8, 0x40:A,
// 0x40:C) is backed, every other word reads 0.
unsigned bios_word(unsigned segment, unsigned offset);

}  // namespace platform
