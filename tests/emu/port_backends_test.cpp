// The GPIO, ppdev and i2c-dev backends in this process, against the emulated
// devices: this program links the emulation, so its open, ioctl and close
// answer before the C library's. Each test runs in its own process, so the
// emulation starts fresh and reads its settings at the first device open.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "i2c/calibration.h"
#include "i2c/lpt.h"
#include "i2c/transfer.h"
#include "platform/runtime/clock.h"
#include "platform/ports/i2c_adapter.h"
#include "platform/ports/port.h"
#include "platform/ports/port_i2cdev.h"
#include "platform/ports/port_gpio.h"
#include "platform/ports/port_ppdev.h"
#include "support/temp_dir.h"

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
                                                    65535, "---"},
                                           GoodWiring{"gpiochip2:9,!19,90", "/dev/gpiochip2", 9, 19, 90, "-!-"}),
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
// its 3 % window: the bisection runs before and after the quick one, and the
// quick one must land within one of what the two span. One try in three that
// agrees settles it.
// The tool's target, 4900 bytes in 0.5 s, at half the length: the same time a
// byte, so the same delay, with the real clock's bisections half as long.
constexpr double kHalfTarget = 0.25;
constexpr long kHalfBytes = 2450;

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
    delay_const = 0;
    const int before_quick = timing(kHalfTarget, kHalfBytes);
    unsigned long long low0 = 0, high0 = 0, low = 0, high = 0;
    const unsigned long long before = dmt_emu_phases(&low0, &high0);
    delay_const = 0;
    const int quick = quick_timing(kHalfTarget, kHalfBytes);
    EXPECT_GT(dmt_emu_phases(&low, &high) - before, 1000u);
    EXPECT_EQ(low - low0, 0u);
    EXPECT_EQ(high - high0, 0u);
    delay_const = 0;
    const int bisected = timing(kHalfTarget, kHalfBytes);
    unsigned long long after = 0;
    dmt_emu_phases(nullptr, &after);
    // A port fast enough for the target has high phases under 4 us at delay 0.
    if (bisected >= 0) {
      EXPECT_GT(after, high) << "the bisection's pass at delay 0: the count sees it";
    }
    // A port too slow for the target even at full speed (a sanitized build):
    // both fail, or the quick one is left at its floor, which a bisection
    // under it also counts as.
    const int lo = std::min(before_quick, bisected), hi = std::max(before_quick, bisected);
    // A real wire's floor: the whole period in the standard from the delays alone.
    const int floor = min_delay_const();
    EXPECT_EQ(floor, kRealWireMinDelayConst);
    agreed = lo < 0 ? quick < 0 || quick == floor
                    : quick >= std::max(lo, floor) - 1 && quick <= std::max(hi, floor) + 1;
    pairs += " " + std::to_string(before_quick) + "/" + std::to_string(quick) + "/" + std::to_string(bisected);
  }
  EXPECT_TRUE(agreed) << "bisection/quick/bisection:" << pairs;
  platform::set_port_backend(nullptr);
}

}  // namespace

// --- the I2C adapter ------------------------------------------------------------

namespace {

std::unique_ptr<platform::I2cAdapter> open_adapter(const std::string& sysfs_root = "/sys") {
  std::string error;
  auto adapter = platform::open_i2cdev("/dev/i2c-0", &error, sysfs_root);
  EXPECT_TRUE(adapter) << error;
  return adapter;
}

TEST(I2cDev, OneCombinedTransferIsOneIoctlAndReadsTheId) {
  setenv("DMT_EMU_I2C_NAME", "CP2112 SMBus Bridge", 1);
  auto adapter = open_adapter();
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->name(), "i2c-0: CP2112 SMBus Bridge");
  uint8_t sub = 0x00, id = 0;
  platform::I2cMsg msgs[] = {{0x68, 0, 1, &sub}, {0x68, platform::kI2cRead, 1, &id}};
  const auto before = dmt_emu_ioctls();
  EXPECT_EQ(adapter->transfer(msgs, 2), platform::I2cStatus::Ok);
  EXPECT_EQ(dmt_emu_ioctls() - before, 1u);
  EXPECT_EQ(id, 0xA1);
  platform::I2cMsg probe{0x69, 0, 0, nullptr};
  EXPECT_EQ(adapter->transfer(&probe, 1), platform::I2cStatus::Nak);
}

TEST(I2cDev, AnAdapterThatSendsNoEmptyMessageProbesWithAOneByteRead) {
  setenv("DMT_EMU_I2C_NO_ZERO_LEN", "1", 1);
  auto adapter = open_adapter();
  ASSERT_TRUE(adapter);
  platform::I2cMsg probe{0x68, 0, 0, nullptr};
  EXPECT_EQ(adapter->transfer(&probe, 1), platform::I2cStatus::Refused) << "the adapter says what it cannot send";
  platform::set_i2c_adapter(std::move(adapter));
  EXPECT_EQ(i2c_transfer(&probe, 1), 0) << "and the bus code sends it as a read";
  EXPECT_TRUE(platform::i2c_adapter()->read_probes);
  probe.addr = 0x69;
  EXPECT_EQ(i2c_transfer(&probe, 1), 1);
  EXPECT_EQ(probe.len, 0) << "the caller's message is left as it was";
  platform::set_i2c_adapter(nullptr);
}

// The name as sysfs gives it: the first line, kept printable; none, the number alone.
TEST(I2cDev, TheNameComesFromSysfsWhenThereIsOne) {
  const TempDir sysfs;
  const std::string& root = sysfs.path;
  EXPECT_EQ(open_adapter(root)->name(), "i2c-0");
  std::system(("mkdir -p " + root + "/class/i2c-dev/i2c-0").c_str());
  std::ofstream(root + "/class/i2c-dev/i2c-0/name") << "i2c-tiny-usb at bus 001 \x1b[2J\nsecond line\n";
  EXPECT_EQ(open_adapter(root)->name(), "i2c-0: i2c-tiny-usb at bus 001 ?[2J");
}

struct KernelError {
  const char* name;
  platform::I2cStatus status;
};

class I2cDevErrors : public ::testing::TestWithParam<KernelError> {};

TEST_P(I2cDevErrors, BecomeWhatTheyMean) {
  setenv("DMT_EMU_AT", (std::string("0:i2c-fail ") + GetParam().name).c_str(), 1);
  auto adapter = open_adapter();
  ASSERT_TRUE(adapter);
  uint8_t b = 0;
  platform::I2cMsg msg{0x68, platform::kI2cRead, 1, &b};
  testing::internal::CaptureStderr();
  EXPECT_EQ(adapter->transfer(&msg, 1), GetParam().status);
  EXPECT_EQ(adapter->transfer(&msg, 1), GetParam().status);
  const std::string err = testing::internal::GetCapturedStderr();
  if (GetParam().status == platform::I2cStatus::Absent)
    EXPECT_EQ(err, "dmt31k: /dev/i2c-0: I2C_RDWR failed: No such device; the adapter now reads as interface absent\n");
  else
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, I2cDevErrors,
                         ::testing::Values(KernelError{"ENXIO", platform::I2cStatus::Nak},
                                           KernelError{"EREMOTEIO", platform::I2cStatus::Nak},
                                           KernelError{"ETIMEDOUT", platform::I2cStatus::BusFault},
                                           KernelError{"EAGAIN", platform::I2cStatus::BusFault},
                                           KernelError{"EIO", platform::I2cStatus::BusFault},
                                           KernelError{"ENODEV", platform::I2cStatus::Absent}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the standard tools use besides I2C_RDWR: read() and write() to the
// I2C_SLAVE address, and the SMBus sizes.
TEST(I2cDev, ReadWriteAndSmbusReachTheModule) {
  const int fd = open("/dev/i2c-0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ioctl(fd, I2C_SLAVE, 0x80), -1) << "not a 7-bit address";
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(ioctl(fd, I2C_SLAVE_FORCE, 0x68), 0);
  const uint8_t sub = 0x00;
  EXPECT_EQ(write(fd, &sub, 1), 1);
  uint8_t id = 0;
  EXPECT_EQ(read(fd, &id, 1), 1);
  EXPECT_EQ(id, 0xA1);

  // An I2C block write, read back as a word (low byte first) and as a byte.
  i2c_smbus_data data{};
  data.block[0] = 2;
  data.block[1] = 0x54;
  data.block[2] = 0x62;
  i2c_smbus_ioctl_data block{I2C_SMBUS_WRITE, 0x1F, I2C_SMBUS_I2C_BLOCK_DATA, &data};
  ASSERT_EQ(ioctl(fd, I2C_SMBUS, &block), 0);
  i2c_smbus_ioctl_data word{I2C_SMBUS_READ, 0x1F, I2C_SMBUS_WORD_DATA, &data};
  ASSERT_EQ(ioctl(fd, I2C_SMBUS, &word), 0);
  EXPECT_EQ(data.word, 0x6254);
  data.byte = 0x41;
  i2c_smbus_ioctl_data wbyte{I2C_SMBUS_WRITE, 0x21, I2C_SMBUS_BYTE_DATA, &data};
  ASSERT_EQ(ioctl(fd, I2C_SMBUS, &wbyte), 0);
  i2c_smbus_ioctl_data rbyte{I2C_SMBUS_READ, 0x21, I2C_SMBUS_BYTE_DATA, &data};
  ASSERT_EQ(ioctl(fd, I2C_SMBUS, &rbyte), 0);
  EXPECT_EQ(data.byte, 0x41);
  i2c_smbus_ioctl_data quick{I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr};
  EXPECT_EQ(ioctl(fd, I2C_SMBUS, &quick), 0);

  ASSERT_EQ(ioctl(fd, I2C_SLAVE, 0x69), 0);
  EXPECT_EQ(read(fd, &id, 1), -1) << "nothing answers there";
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(ioctl(fd, I2C_SMBUS, &quick), -1);
  EXPECT_EQ(errno, ENXIO);
  close(fd);
}

TEST(I2cDev, AnSmbusOnlyAdapterRefusesPlainMessages) {
  setenv("DMT_EMU_I2C_KIND", "smbus", 1);
  const int fd = open("/dev/i2c-0", O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned long funcs = 0;
  ASSERT_EQ(ioctl(fd, I2C_FUNCS, &funcs), 0);
  EXPECT_EQ(funcs & I2C_FUNC_I2C, 0u);
  EXPECT_NE(funcs & I2C_FUNC_SMBUS_READ_BYTE_DATA, 0u);
  uint8_t b = 0;
  i2c_msg m{0x68, I2C_M_RD, 1, &b};
  i2c_rdwr_ioctl_data rdwr{&m, 1};
  EXPECT_EQ(ioctl(fd, I2C_RDWR, &rdwr), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  close(fd);
}

}  // namespace
