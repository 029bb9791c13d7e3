// The Linux parallel-port driver (ppdev) as port backend: /dev/parport0..2 as
// LPT1..LPT3, or one given device as LPT1. No root needed: membership of the
// `lp` group is enough.
#pragma once
#include <memory>
#include <string>

#include "platform/ports/port.h"

namespace platform {

// device empty: every /dev/parport0..2 that exists. Returns null with a one-line
// reason (missing, not permitted, busy) when no port could be opened and claimed.
std::unique_ptr<PortBackend> open_ppdev(const std::string& device, std::string* error);

}  // namespace platform
