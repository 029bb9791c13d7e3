// A port backend with the BIOS table and status byte under the test's control,
// recording every register write.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ports/port.h"

struct FakePort final : platform::PortBackend {
  std::array<uint16_t, 3> table{0x378, 0, 0};
  uint8_t status = 0xFF;
  std::vector<std::pair<unsigned, uint8_t>> writes;

  void out(unsigned addr, uint8_t value) override { writes.emplace_back(addr, value); }
  uint8_t in(unsigned) override { return status; }
  uint16_t bios_lpt(int i) override { return table[static_cast<std::size_t>(i)]; }

  // Installs a fresh fake as the port backend and returns it.
  static FakePort& install(std::array<uint16_t, 3> t = {0x378, 0, 0}) {
    auto fake = std::make_unique<FakePort>();
    fake->table = t;
    FakePort& ref = *fake;
    platform::set_port_backend(std::move(fake));
    return ref;
  }
};
