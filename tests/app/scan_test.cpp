// The line test of --scan and --dump touches only the ports the BIOS table
// names: an empty LPT2 or LPT3 (base 0) is skipped, not tested at I/O
// address 0 (on a PC a DMA controller's register).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "app/scan.h"
#include "platform/ports/port.h"
#include "platform/runtime/clock.h"

namespace {

// A port table with no interface behind any of its ports; notes every
// register address the program reads or writes.
class NotingPorts : public platform::PortBackend {
 public:
  NotingPorts(std::array<uint16_t, 3> bases, std::set<unsigned>* touched) : bases_(bases), touched_(touched) {}
  void out(unsigned addr, uint8_t) override { touched_->insert(addr); }
  uint8_t in(unsigned addr) override {
    touched_->insert(addr);
    return platform::kAbsentStatus;
  }
  uint16_t bios_lpt(int index) override { return index >= 0 && index < 3 ? bases_[static_cast<std::size_t>(index)] : 0; }

 private:
  std::array<uint16_t, 3> bases_;
  std::set<unsigned>* touched_;
};

std::set<unsigned> registers_of(std::initializer_list<unsigned> bases) {
  std::set<unsigned> r;
  for (const unsigned b : bases)
    for (unsigned a = b; a < b + 3; ++a) r.insert(a);
  return r;
}

TEST(ScanLineTest, EmptyPortsOfTheTableAreNotLineTested) {
  struct Case {
    std::array<uint16_t, 3> table;
    std::set<unsigned> tested;
    const char* failure;
  };
  const Case cases[] = {
      {{0x378, 0, 0}, registers_of({0x378}), "LPT1 0x378: bus lines error SDA\n"},
      {{0x278, 0, 0x3BC}, registers_of({0x278, 0x3BC}), "LPT1 0x278: bus lines error SDA\n"},
      {{0x378, 0x278, 0}, registers_of({0x378, 0x278}), "LPT1 0x378: bus lines error SDA\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    platform::reset_clock(platform::ClockKind::Virtual);  // the line test's waits take no real time
    std::set<unsigned> touched;
    platform::set_port_backend(std::make_unique<NotingPorts>(c.table, &touched));
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* fail = ::open_memstream(&text, &size);
    ASSERT_NE(fail, nullptr);
    EXPECT_EQ(app::prepare_bus(false, nullptr, fail), 1) << "no interface passes";
    std::fclose(fail);
    EXPECT_EQ(std::string(text), c.failure) << "the first port's failure is the one named";
    std::free(text);
    EXPECT_EQ(touched, c.tested);
  }
  platform::set_port_backend(nullptr);
}

}  // namespace
