// The GPIO and ppdev port backends in this process, against the emulated
// devices: this program links the emulation, so its open, ioctl and close
// answer before the C library's. Each test runs in its own process, so the
// emulation starts fresh and reads its settings at the first device open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "i2c/calibration.h"
#include "i2c/lpt.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "platform/port_gpio.h"
#include "platform/port_ppdev.h"

extern "C" unsigned long long dmt_emu_ioctls();
extern "C" unsigned long long dmt_emu_phases(unsigned long long* short_low, unsigned long long* short_high);

namespace {

constexpr unsigned kData = 0x378, kStatus = 0x379, kControl = 0x37A;

struct GoodWiring {
  const char* text;
  const char* chip;
  unsigned scl, sda, rst;
  const char* inverted;  // SCL, SDA, RST as '!' or '-'
};

class GpioWirings : public ::testing::TestWithParam<GoodWiring> {};

TEST_P(GpioWirings, AreReadIntoChipLinesAndInversions) {
  platform::GpioWiring wiring;
  std::string error;
  ASSERT_TRUE(platform::parse_gpio_wiring(GetParam().text, wiring, &error)) << error;
  EXPECT_EQ(wiring.chip, GetParam().chip);
  const unsigned offsets[] = {GetParam().scl, GetParam().sda, GetParam().rst};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(wiring.lines[i].offset, offsets[i]) << i;
    EXPECT_EQ(wiring.lines[i].inverted, GetParam().inverted[i] == '!') << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GpioWirings,
                         ::testing::Values(GoodWiring{"/dev/gpiochip0:2,3,4", "/dev/gpiochip0", 2, 3, 4, "---"},
                                           GoodWiring{"gpiochip1:!17,27,!22", "/dev/gpiochip1", 17, 27, 22, "!-!"},
                                           GoodWiring{"/dev/gpio/by-name:x:0,1,65535", "/dev/gpio/by-name:x", 0, 1,
                                                    65535, "---"}),
                         [](const auto& info) { return "wiring" + std::to_string(info.index); });

TEST(GpioWirings, MalformedOnesAreRefusedWithTheReason) {
  const char* const form = "expected gpio:CHIP:SCL,SDA,RST, e.g. gpio:/dev/gpiochip0:2,3,4 (! inverts a line)";
  const struct {
    const char* text;
    const char* why;
  } cases[] = {{":2,3,4", form},          {"gpiochip0:2,3,", form},      {"gpiochip0:2,3,4,", form},
               {"gpiochip0: 2,3,4", form}, {"gpiochip0:2,3,65536", form}, {"gpiochip0:2,-3,4", form},
               {"gpiochip0:!,3,4", form},  {"2,3,4", form},               {"gpiochip0:4,3,!4", "line 4 is named twice"}};
  for (const auto& c : cases) {
    platform::GpioWiring wiring;
    wiring.chip = "untouched";
    std::string error;
    EXPECT_FALSE(platform::parse_gpio_wiring(c.text, wiring, &error)) << c.text;
    EXPECT_EQ(error, c.why) << c.text;
    EXPECT_EQ(wiring.chip, "untouched") << c.text;
  }
}

std::unique_ptr<platform::PortBackend> open_gpio(const char* text) {
  platform::GpioWiring wiring;
  std::string error;
  EXPECT_TRUE(platform::parse_gpio_wiring(text, wiring, &error)) << error;
  auto port = platform::open_gpio(wiring, &error);
  EXPECT_TRUE(port) << error;
  return port;
}

// SCL high and SDA released read high; data bit 7 pulls SDA low; control bit 3
// is SCL: the interface board's bits, read back from the module's bus.
void expect_board_bits(platform::PortBackend& port) {
  port.out(kControl, 0x08);
  port.out(kData, 0x00);
  EXPECT_EQ(port.in(kStatus), 0x88);
  port.out(kData, 0x80);
  EXPECT_EQ(port.in(kStatus), 0x08);
  port.out(kControl, 0x00);
  EXPECT_EQ(port.in(kStatus), 0x00);
  port.out(kData, 0x00);
  EXPECT_EQ(port.in(kStatus), 0x80);
  EXPECT_EQ(port.bios_lpt(0), 0x378);
  EXPECT_EQ(port.bios_lpt(1), 0);
}

TEST(GpioPort, PresentsTheBoardsRegisterBits) {
  auto port = open_gpio("/dev/gpiochip0:2,3,4");
  ASSERT_TRUE(port);
  expect_board_bits(*port);
  port->out(kData, 0x80);
  EXPECT_EQ(port->in(kData), 0x80) << "the data latch reads back";
}

TEST(GpioPort, EachLineChangeIsOneIoctlEachStatusReadOneAndNoChangeNone) {
  auto port = open_gpio("/dev/gpiochip0:2,3,4");
  ASSERT_TRUE(port);
  const struct {
    bool read;
    unsigned addr;
    uint8_t value;  // written
    unsigned long long ioctls;
  } steps[] = {
      {false, kControl, 0x08, 1},  // SCL up
      {false, kControl, 0x08, 0},  // nothing moves
      {false, kControl, 0x09, 1},  // RST up
      {false, kControl, 0x00, 1},  // SCL and RST down together
      {false, kData, 0x80, 1},     // SDA pulled low
      {false, kData, 0x81, 0},     // bits 6..0 are not wired
      {true, kStatus, 0, 1},       // one read
      {true, kData, 0, 0},         // the data latch is no line: read without the kernel
  };
  for (const auto& s : steps) {
    const auto before = dmt_emu_ioctls();
    if (s.read) port->in(s.addr);
    else port->out(s.addr, s.value);
    EXPECT_EQ(dmt_emu_ioctls() - before, s.ioctls) << std::hex << s.addr << " " << int(s.value);
  }
}

// The device dies after two accesses: the third reads as an absent
// interface, and only the first failure is named.
void expect_failure_named_once(platform::PortBackend& port, const std::string& message) {
  port.out(kControl, 0x08);
  port.out(kData, 0x80);
  testing::internal::CaptureStderr();
  EXPECT_EQ(port.in(kStatus), platform::kAbsentStatus);
  port.out(kData, 0x00);
  EXPECT_EQ(port.in(kStatus), platform::kAbsentStatus);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
}

TEST(GpioPort, AFailingDeviceReadsAsAbsentAndIsNamedOnce) {
  setenv("DMT_EMU_FAIL_AFTER", "2", 1);
  auto port = open_gpio("/dev/gpiochip0:2,3,4");
  ASSERT_TRUE(port);
  expect_failure_named_once(*port, "dmt31k: /dev/gpiochip0: GPIO_V2_LINE_GET_VALUES_IOCTL failed: No such device; "
                                   "the port now reads as interface absent\n");
}

TEST(PpdevPort, AFailingDeviceReadsAsAbsentAndIsNamedOnce) {
  setenv("DMT_EMU_FAIL_AFTER", "2", 1);
  std::string error;
  auto port = platform::open_ppdev("/dev/parport0", &error);
  ASSERT_TRUE(port) << error;
  expect_failure_named_once(*port, "dmt31k: /dev/parport0: PPRSTATUS failed: No such device; the port now reads "
                                   "as interface absent\n");
}

TEST(PpdevPort, PresentsTheModulesRegisters) {
  std::string error;
  auto port = platform::open_ppdev("", &error);  // every /dev/parportN there is: parport0 only
  ASSERT_TRUE(port) << error;
  expect_board_bits(*port);
}

// Through the kernel interface each access costs a system call: the quick
// calibration still lands within one of the bisection, and its passes keep
// every clock phase the emulated device time-stamps within the standard. Both
// time a shared, loaded machine, where the bisection itself ends anywhere in
// its 3 % window: a pair that agrees within one in three settles it.
TEST(PpdevPort, QuickCalibrationMatchesTheBisectionWithinTheStandard) {
  std::string error;
  auto port = platform::open_ppdev("/dev/parport0", &error);
  ASSERT_TRUE(port) << error;
  platform::reset_clock(platform::ClockKind::Real);
  platform::set_port_backend(std::move(port));
  port_ini();
  ASSERT_EQ(interf_chk(), 0);
  std::string pairs;
  bool agreed = false;
  for (int a = 0; a < 3 && !agreed; ++a) {
    unsigned long long low0 = 0, high0 = 0, low = 0, high = 0;
    const unsigned long long before = dmt_emu_phases(&low0, &high0);
    delay_const = 0;
    const int quick = quick_timing(0.5, 4900);
    EXPECT_GT(dmt_emu_phases(&low, &high) - before, 1000u);
    EXPECT_EQ(low - low0, 0u);
    EXPECT_EQ(high - high0, 0u);
    delay_const = 0;
    const int bisected = timing(0.5, 4900);
    unsigned long long after = 0;
    dmt_emu_phases(nullptr, &after);
    // A port fast enough for the target has high phases under 4 us at delay 0.
    if (bisected >= 0) {
      EXPECT_GT(after, high) << "the bisection's pass at delay 0: the count sees it";
    }
    // A port too slow for the target even at full speed (a sanitized build):
    // both fail, or the quick one is left at its floor.
    agreed = bisected < 0 ? quick < 0 || quick == kMinDelayConst : quick >= 0 && std::abs(quick - bisected) <= 1;
    pairs += " " + std::to_string(quick) + "/" + std::to_string(bisected);
  }
  EXPECT_TRUE(agreed) << "quick/bisection:" << pairs;
  platform::set_port_backend(nullptr);
}

}  // namespace
