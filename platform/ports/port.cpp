#include "platform/ports/port.h"

#include <cstdio>
#include <cstring>

#include "platform/runtime/clock.h"

namespace platform {
namespace port_detail {
constinit PortBackend* backend = nullptr;
}  // namespace port_detail

namespace {
// Owns the backend; the pointer is cleared before the backend goes at exit.
struct Owner {
  std::unique_ptr<PortBackend> backend;
  ~Owner() { port_detail::backend = nullptr; }
};
Owner& owner() {
  static Owner o;
  return o;
}
}  // namespace

void PortFailure::report(const char* call, int e) {
  if (failed_) return;
  failed_ = true;
  std::fprintf(stderr, "dmt31k: %s: %s failed: %s; the port now reads as interface absent\n", device_.c_str(),
               call, std::strerror(e));
}

void set_port_backend(std::unique_ptr<PortBackend> backend) {
  // The new one answers before the old one goes, as a unique_ptr's reset has it.
  auto& o = owner();
  pace_bus_delays(backend && !backend->wire_timed());
  port_detail::backend = backend.get();
  o.backend = std::move(backend);
}

unsigned bios_word(unsigned segment, unsigned offset) {
  if (segment != 0x40 || !port_backend()) return 0;
  switch (offset) {
    case 8: return port_backend()->bios_lpt(0);
    case 10: return port_backend()->bios_lpt(1);
    case 12: return port_backend()->bios_lpt(2);
    default: return 0;
  }
}

}  // namespace platform
