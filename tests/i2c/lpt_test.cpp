#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_port.h"
#include "i2c/iic.h"
#include "i2c/calibration.h"
#include "i2c/lpt.h"
#include "platform/runtime/clock.h"

namespace {

struct PortTableCase {
  std::array<uint16_t, 3> table;
  int recognised;
  int selected;
};

void PrintTo(const PortTableCase& c, std::ostream* os) {
  *os << std::hex << c.table[0] << "," << c.table[1] << "," << c.table[2];
}

class PortTable : public ::testing::TestWithParam<PortTableCase> {};

TEST_P(PortTable, CountsRecognisedPortsAndSelectsTheFirstEntry) {
  const auto& c = GetParam();
  FakePort::install(c.table);
  EXPECT_EQ(port_ini(), c.recognised);
  EXPECT_EQ(ad_pport, c.selected);
  EXPECT_EQ(ad_stat, c.selected + 1);
  EXPECT_EQ(ad_cont, c.selected + 2);
  EXPECT_EQ(lpt1, c.table[0]);
  EXPECT_EQ(lpt2, c.table[1]);
  EXPECT_EQ(lpt3, c.table[2]);
}

INSTANTIATE_TEST_SUITE_P(Bios, PortTable,
                         ::testing::Values(PortTableCase{{0x378, 0, 0}, 1, 0x378},
                                           PortTableCase{{0x3BC, 0x378, 0x278}, 3, 0x3BC},
                                           PortTableCase{{0x2BC, 0x378, 0}, 1, 0x2BC},
                                           PortTableCase{{0, 0, 0}, 0, 0}));

TEST(ControlByte, ComposedFromTheFourShadows) {
  auto& port = FakePort::install();
  port_ini();
  scl_hi();
  strb_wr(7);  // any non-zero value sets the bit
  ASSERT_GE(port.writes.size(), 2u);
  EXPECT_EQ(port.writes.back(), (std::pair<unsigned, uint8_t>{0x37A, 0x09}));
  sda_low();
  EXPECT_EQ(port.writes.back(), (std::pair<unsigned, uint8_t>{0x378, 0x80}));
  sda_hi();
  EXPECT_EQ(port.writes.back(), (std::pair<unsigned, uint8_t>{0x378, 0x00}));
}

TEST(ResetPulse, FinalLevelOfTheResetBit) {
  platform::reset_clock(platform::ClockKind::Virtual);
  auto& port = FakePort::install();
  port_ini();
  p_reset(1, 1);
  EXPECT_EQ(cp_strb, 0);
  EXPECT_EQ(port.writes.back().second & 1, 0);
  const auto after_p = platform::now_us();
  EXPECT_GE(after_p, 2000u);  // hold and wake-up waits are real clock time
  n_reset(1, 1);
  EXPECT_EQ(cp_strb, 1);
  EXPECT_EQ(port.writes.back().second & 1, 1);
}

TEST(Stopwatch, ACounterResetSinceTheStartReadsMinusOne) {
  platform::reset_clock(platform::ClockKind::Virtual);
  platform::wait_ms(5000);
  start_watch();
  platform::wait_ms(250);
  EXPECT_DOUBLE_EQ(look_watch(), 0.25);
  st_cnt = platform::tick_count() + 1000;  // as if the tick counter restarted at midnight
  EXPECT_DOUBLE_EQ(look_watch(), -1.0);
}

TEST(Stopwatch, RealClockCountsTimeSpentBlocked) {
  // Only the time the thread stood ready while others ran is left out; a
  // port driver that blocks (or this sleep) is bus time.
  platform::reset_clock(platform::ClockKind::Real);
  start_watch();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GE(look_watch(), 0.029);  // whole ticks of 1 ms
}

TEST(Delay, PassesGrowLinearlyWithTheConstant) {
  platform::reset_clock(platform::ClockKind::Virtual);
  delay_const = 40;
  const auto t0 = platform::now_us();
  delay();
  EXPECT_EQ(platform::now_us() - t0, 4u);  // 40 passes of 100 ns
  delay_const = 0;
  const auto t1 = platform::now_us();
  delay();
  EXPECT_EQ(platform::now_us(), t1);
}

TEST(Delay, VirtualStepsKeepTheNanosecondsBelowAMicrosecond) {
  platform::reset_clock(platform::ClockKind::Virtual);
  delay_const = 5;  // 500 ns: half a microsecond each
  delay();
  EXPECT_EQ(platform::now_us(), 0u);
  delay();
  EXPECT_EQ(platform::now_us(), 1u);
  delay_const = 255;
  delay();
  EXPECT_EQ(platform::now_us(), 26u);  // 1 + 25.5, with the half from before
}

TEST(Delay, RealSpinNeverEndsBeforeItsDeadline) {
  platform::reset_clock(platform::ClockKind::Real);
  for (const int passes : {1, 7, 56, 255}) {
    delay_const = passes;
    const auto t0 = std::chrono::steady_clock::now();
    delay();
    const auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(spent, std::chrono::nanoseconds(100 * passes)) << passes << " passes";
  }
}

TEST(Timing, ReachesTheWindowAndReturnsTheDelay) {
  platform::reset_clock(platform::ClockKind::Virtual);
  FakePort::install();
  port_ini();
  delay_const = 0;
  const int r = timing(0.5, 4900);
  ASSERT_NE(r, -1);
  EXPECT_EQ(r, delay_const);
  // The last pass must have taken 0.97..1.03 of the target: measure one more.
  start_watch();
  for (int i = 0; i < 4900; ++i) {
    wr_byte(0xFF);
    rd_d_bit();
  }
  const double t = look_watch();
  EXPECT_GE(t, 0.97 * 0.5);
  EXPECT_LE(t, 1.03 * 0.5);
}

TEST(Timing, FullSpeedAlreadyInTheWindowIsAPassNotAFault) {
  platform::reset_clock(platform::ClockKind::Virtual);
  FakePort::install();
  port_ini();
  delay_const = 0;
  start_watch();
  for (int i = 0; i < 4900; ++i) {
    wr_byte(0xFF);
    rd_d_bit();
  }
  const double full_speed = look_watch();
  ASSERT_GT(full_speed, 0.0);
  // The first pass lands in the window while the delay sits at its lower bound.
  EXPECT_EQ(timing(full_speed, 4900), 0);
  EXPECT_EQ(delay_const, 0);
}

TEST(Timing, TooSlowAlreadyAtZeroFailsAfterOnePass) {
  platform::reset_clock(platform::ClockKind::Virtual);
  FakePort::install();
  port_ini();
  delay_const = 0;
  const auto t0 = platform::now_us();
  // 4900 bytes cannot be sent in 10 ms even at full speed.
  EXPECT_EQ(timing(0.01, 4900), -1);
  EXPECT_EQ(delay_const, 0);
  const double one_pass = (platform::now_us() - t0) / 1e6;
  platform::reset_clock(platform::ClockKind::Virtual);
  timing(0.01, 4900);
  EXPECT_DOUBLE_EQ(one_pass, platform::now_us() / 1e6);  // same cost: exactly one pass each time
}

TEST(LineTest, InterfaceAbsentFailsOnSdaWithoutTestingScl) {
  platform::reset_clock(platform::ClockKind::Virtual);
  auto& port = FakePort::install();
  port.status = 0xFF;  // status does not follow the outputs
  port_ini();
  EXPECT_EQ(interf_chk(), 1);
  for (const auto& w : port.writes) {
    if (w.first == 0x37A) {
      EXPECT_EQ(w.second, 0xD7) << "SCL must not be driven";
    }
  }
}

TEST(LineReads, SclAndSdaAreReadFromTheirOwnBitsWhateverTheOthersSay) {
  // A real port's other status lines (busy, ack, paper-out, select, error)
  // may stand at either level.
  auto& port = FakePort::install();
  port_ini();
  struct Case { bool scl, sda; };
  const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const uint8_t others : {uint8_t{0x00}, uint8_t{0x77}}) {
    for (const auto& c : cases) {
      port.status = static_cast<uint8_t>(others | (c.scl ? 0x08 : 0) | (c.sda ? 0x80 : 0));
      SCOPED_TRACE(static_cast<int>(port.status));
      EXPECT_EQ(scl_stat_rd(), c.scl ? 1 : 0);
      EXPECT_EQ(errbt_rd(), c.scl ? 0 : 1);
      EXPECT_EQ(sda_stat_rd(), c.sda ? 1 : 0);
    }
  }
}

}  // namespace
