// The register transactions as they appear on the wires, read back from the
// simulated module's passive bus monitor.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "i2c/iic.h"
#include "i2c/lpt.h"
#include "support/sim_bench.h"

namespace {

// The handler passed to wr_stv and rd_stv receives just the code and no context pointer, so the
// codes land in a file-level vector. It outlives a test, and SetUp empties it so that one test's
// codes do not reach the next.
std::vector<int> g_codes;
void record(int code) { g_codes.push_back(code); }

struct Frames : ::testing::Test {
  SimBench bench;
  std::array<unsigned char, 60> regs{};
  void SetUp() override {
    g_codes.clear();
    port_ini();
    delay_const = 0;
    // Comes last, so that whatever port_ini puts on the wires stays out of the lines a test
    // expects.
    bench.clear_trace();
  }
};

TEST_F(Frames, WriteOfThreeBytesFromSfrh) {
  // The index into regs is the register number itself: with start 0x1F and length 3, wr_stv sends
  // the subaddress 1f and then regs[0x1F] to regs[0x21].
  regs[0x1F] = 0x54;
  regs[0x20] = 0x62;
  regs[0x21] = 0x40;
  EXPECT_EQ(wr_stv(regs.data(), 0x1F, 3, 0xD0, record), 0);
  EXPECT_EQ(bench.trace_text(), (std::vector<std::string>{"S d0+ 1f+ 54+ 62+ 40+ P"}));
  EXPECT_EQ(g_codes, std::vector<int>{0});
  EXPECT_EQ(bench.module().demod_regs()[0x20], 0x62);
}

TEST_F(Frames, ReadOfTwoBytesWithStopAndFreshStartBetween) {
  bench.module().set_demod_reg(0x22, 0xFE);
  bench.module().set_demod_reg(0x23, 0x0F);
  EXPECT_EQ(rd_stv(regs.data(), 0x22, 2, 0xD0, record), 0);
  // The read address is the write address with bit 0 set, d0 becoming d1. The master acknowledges
  // fe but not 0f: the missing acknowledge tells the slave that this was the last byte, so it
  // releases SDA for the stop.
  EXPECT_EQ(bench.trace_text(), (std::vector<std::string>{"S d0+ 22+ P", "S d1+ fe+ 0f- P"}));
  EXPECT_EQ(regs[0x22], 0xFE);
  EXPECT_EQ(regs[0x23], 0x0F);
  EXPECT_EQ(regs[0x21], 0x00);  // nothing lands outside the registers read
  EXPECT_EQ(g_codes, std::vector<int>{0});
}

TEST_F(Frames, MissingDeviceIsReportedOnceAndStopped) {
  EXPECT_EQ(wr_stv(regs.data(), 0x01, 4, 0xD4, record), 1);
  EXPECT_EQ(bench.trace_text(), (std::vector<std::string>{"S d4- P"}));
  EXPECT_EQ(g_codes, std::vector<int>{1});
  g_codes.clear();
  bench.clear_trace();
  // The read gives up at the write address of its first phase, so d5 does not appear on the wires.
  EXPECT_EQ(rd_stv(regs.data(), 0x00, 1, 0xD4, record), 1);
  EXPECT_EQ(bench.trace_text(), (std::vector<std::string>{"S d4- P"}));
  EXPECT_EQ(g_codes, std::vector<int>{1});
}

TEST_F(Frames, SdaHeldLowFailsTheStartWithoutClockingAnAddress) {
  std::string why;
  ASSERT_TRUE(bench.module().command("bus sda-low", &why)) << why;
  bench.clear_trace();
  EXPECT_EQ(wr_stv(regs.data(), 0x01, 1, 0xD0, record), 1);
  // The return value 1 says just that the call failed. The cause goes to the handler: 2 for a
  // start that failed, 1 for a refused address.
  EXPECT_EQ(g_codes, std::vector<int>{2});
  for (const auto& line : bench.trace_text()) EXPECT_EQ(line.find("d0"), std::string::npos) << line;
  g_codes.clear();
  EXPECT_EQ(rd_stv(regs.data(), 0x00, 1, 0xD0, record), 1);
  EXPECT_EQ(g_codes, std::vector<int>{2});
}

TEST_F(Frames, ZeroLengthTransfers) {
  EXPECT_EQ(wr_stv(regs.data(), 0x05, 0, 0xD0, record), 0);
  EXPECT_EQ(rd_stv(regs.data(), 0x05, 0, 0xD0, record), 0);
  // The read address is acknowledged and no byte and no not-acknowledge
  // follow. The slave has then begun its first byte (register 05 holds 0, so
  // it holds SDA low), so the master's stop does not show as a STOP.
  bench.module().flush_trace();
  EXPECT_EQ(bench.trace_text(), (std::vector<std::string>{"S d0+ 05+ P", "S d0+ 05+ P", "S d1+ ..."}));
  EXPECT_EQ(g_codes, (std::vector<int>{0, 0}));
}

TEST_F(Frames, PresenceProbeLeavesTheBusIdle) {
  EXPECT_EQ(slv_ack_chk(0xD0), 0);
  EXPECT_EQ(slv_ack_chk(0xC2), 1);  // no synthesizer on this module
  EXPECT_EQ(bench.trace_text(), (std::vector<std::string>{"S d0+ P", "S c2- P"}));
  EXPECT_EQ(bench.module().lines().scl, true);
  EXPECT_EQ(bench.module().lines().sda, true);
}

TEST_F(Frames, ResetPulsesEndAtTheirLevelsOnTheWire) {
  p_reset(1, 1);
  EXPECT_FALSE(bench.module().reset_line());
  n_reset(1, 1);
  EXPECT_TRUE(bench.module().reset_line());
  const auto t = bench.trace_text();
  EXPECT_EQ(t, (std::vector<std::string>{"RST 1", "RST 0", "RST 1", "RST 0", "RST 1"}));
}

TEST_F(Frames, LineTestOnAWorkingBusAndWithSclHeldLow) {
  EXPECT_EQ(interf_chk(), 0);
  std::string why;
  ASSERT_TRUE(bench.module().command("bus scl-low", &why)) << why;
  // interf_chk returns at the first line that fails, 1 for SDA and 2 for SCL. SDA is tested first,
  // so the open bus below gives 1.
  EXPECT_EQ(interf_chk(), 2);
  ASSERT_TRUE(bench.module().command("bus open", &why)) << why;
  EXPECT_EQ(interf_chk(), 1);
}

}  // namespace
