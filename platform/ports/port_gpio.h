// Three lines of a Linux gpiochip as port backend, for machines without a
// parallel port: SCL and SDA open-drain and read back, RST push-pull, through
// the kernel's GPIO character device (version 2 of its interface). The lines
// present the interface board's register bits as LPT1 at 0x378 (control bit 3
// = SCL, data bit 7 = 1 pulls SDA low, status bit 7 = SDA, status bit 3 = SCL,
// control bit 0 = RST), so the bus code runs unchanged.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ports/port.h"

namespace platform {

struct GpioLine {
  unsigned offset = 0;    // the line's number on the chip
  bool inverted = false;  // "!": the board inverts it (requested active-low)
};

struct GpioWiring {
  std::string chip;                 // "/dev/gpiochipN"
  std::array<GpioLine, 3> lines{};  // SCL, SDA, RST
};

// Reads "CHIP:SCL,SDA,RST" (the part after "gpio:"), e.g. "/dev/gpiochip0:2,3,!4";
// a bare "gpiochipN" means /dev/gpiochipN. false with the reason on a malformed
// wiring or a line named twice; the chip itself is checked when it is opened.
bool parse_gpio_wiring(std::string_view text, GpioWiring& out, std::string* error);

// Opens the chip and requests the three lines. Returns null with a one-line
// reason (no such chip, no such line, not permitted, busy).
std::unique_ptr<PortBackend> open_gpio(const GpioWiring& wiring, std::string* error);

}  // namespace platform
