/*
 * Routes port register accesses to the one installed backend, held in a function-local static that
 * is built on first use. Both access functions call port_access() before they look for the
 * backend, so an access is counted even when none is installed.
 */
#include "platform/port.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace platform {
namespace {
std::unique_ptr<PortBackend>& slot() {
  static std::unique_ptr<PortBackend> backend;
  return backend;
}
}  // namespace

void PortFailure::report(const char* call, int e) {
  if (failed_) return;
  failed_ = true;
  std::fprintf(stderr, "dmt31k: %s: %s failed: %s; the port now reads as interface absent\n", device_.c_str(),
               call, std::strerror(e));
}

// Assigning destroys the backend installed before, so a pointer obtained earlier from
// port_backend() must not be kept across this call.
void set_port_backend(std::unique_ptr<PortBackend> backend) { slot() = std::move(backend); }

PortBackend* port_backend() { return slot().get(); }

void outp(unsigned addr, uint8_t value) {
  port_access();
  if (auto* b = port_backend()) b->out(addr, value);
}

uint8_t inp(unsigned addr) {
  port_access();
  // No backend: nothing drives the status lines, they read high.
  return port_backend() ? port_backend()->in(addr) : 0xFF;
}

unsigned bios_word(unsigned segment, unsigned offset) {
  if (segment != 0x40 || !port_backend()) return 0;
  // Offsets count bytes and entries are 16-bit words, hence the steps of two.
  switch (offset) {
    case 8: return port_backend()->bios_lpt(0);
    case 10: return port_backend()->bios_lpt(1);
    case 12: return port_backend()->bios_lpt(2);
    default: return 0;
  }
}

}  // namespace platform
