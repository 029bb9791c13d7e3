// The open-drain lines, the slave state machine and the faults, driven by a
// bare bit-banging master.
#include <gtest/gtest.h>

#include "fakes.h"
#include "support/sim_bench.h"
#include "wire.h"

namespace {

using Strings = std::vector<std::string>;

TEST(BusLines, StatusFollowsTheMasterOutputs) {
  SimBench bench;
  Wire w;
  // Power-on: control 0 holds SCL low, SDA released.
  EXPECT_EQ(w.status(), 0x80);
  w.scl(true);
  EXPECT_EQ(w.status(), 0x88);
  w.sda(false);
  EXPECT_EQ(w.status(), 0x08);
  w.scl(false);
  EXPECT_EQ(w.status(), 0x00);
  // Data bits 6..0 and control bits 1, 2 are not bus lines.
  platform::outp(0x378, 0x7F);
  platform::outp(0x37A, 0x06);
  EXPECT_EQ(w.status(), 0x80);
}

TEST(BusLines, FaultsOverrideTheLines) {
  struct Case { const char* fault; uint8_t idle; uint8_t both_low; };
  // Status with the master releasing both lines, then pulling both low.
  const Case cases[] = {
      {"bus ok", 0x88, 0x00},
      {"bus sda-low", 0x08, 0x00},
      {"bus scl-low", 0x80, 0x00},
      {"bus open", 0x88, 0x88},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    SimBench bench;
    Wire w;
    std::string error;
    ASSERT_TRUE(bench.module().command(c.fault, &error)) << error;
    w.sda(true);
    w.scl(true);
    EXPECT_EQ(w.status(), c.idle);
    w.sda(false);
    w.scl(false);
    EXPECT_EQ(w.status(), c.both_low);
  }
}

TEST(BusLines, OpenInterfaceHidesTheMasterFromTheModule) {
  SimBench bench;
  Wire w;
  ASSERT_TRUE(bench.module().command("bus open", nullptr));
  // Nothing the master does reaches the demodulator: no transfer, no reset.
  w.rst(true);
  EXPECT_FALSE(w.write_regs(0xD0, 0x01, {0x55}));
  EXPECT_EQ(bench.module().demod_regs()[0x01], 0);
  EXPECT_TRUE(bench.trace_text().empty());
  ASSERT_TRUE(bench.module().command("bus ok", nullptr));
  // Plugged back in, the reset line that moved meanwhile takes effect.
  EXPECT_EQ(bench.trace_text(), Strings{"RST 1"});
}

TEST(BusTransfers, WriteStoresBytesFromTheSubAddressOn) {
  SimBench bench;
  Wire w;
  EXPECT_TRUE(w.write_regs(0xD0, 0x1F, {0x11, 0x22, 0x33}));
  const auto& r = bench.module().demod_regs();
  EXPECT_EQ(r[0x1E], 0);
  EXPECT_EQ(r[0x1F], 0x11);
  EXPECT_EQ(r[0x20], 0x22);
  EXPECT_EQ(r[0x21], 0x33);
  EXPECT_EQ(r[0x22], 0);
  EXPECT_EQ(bench.trace_text(), Strings{"S d0+ 1f+ 11+ 22+ 33+ P"});
  EXPECT_TRUE(w.sda_in() && w.scl_in());  // the bus is left idle
}

TEST(BusTransfers, ReadAcknowledgedThenNotAcknowledged) {
  SimBench bench;
  Wire w;
  ASSERT_TRUE(w.write_regs(0xD0, 0x22, {0x12, 0x34, 0x56}));
  bench.clear_trace();
  std::vector<uint8_t> got;
  ASSERT_TRUE(w.read_regs(0xD0, 0x22, 2, got));
  EXPECT_EQ(got, (std::vector<uint8_t>{0x12, 0x34}));
  EXPECT_EQ(bench.trace_text(), (Strings{"S d0+ 22+ P", "S d1+ 12+ 34- P"}));
  EXPECT_TRUE(w.sda_in() && w.scl_in());
}

TEST(BusTransfers, ReadFromIdentityRegister) {
  SimBench bench;
  Wire w;
  std::vector<uint8_t> got;
  ASSERT_TRUE(w.read_regs(0xD0, 0x00, 3, got));
  EXPECT_EQ(got, (std::vector<uint8_t>{0xA1, 0x00, 0x00}));
}

TEST(BusTransfers, RepeatedStartTurnsAWriteIntoARead) {
  SimBench bench;
  Wire w;
  ASSERT_TRUE(w.write_regs(0xD0, 0x31, {0xAB, 0xCD}));
  bench.clear_trace();
  w.start();
  ASSERT_TRUE(w.write(0xD0));
  ASSERT_TRUE(w.write(0x31));
  w.start();
  ASSERT_TRUE(w.write(0xD1));
  EXPECT_EQ(w.read(true), 0xAB);
  EXPECT_EQ(w.read(false), 0xCD);
  w.stop();
  EXPECT_EQ(bench.trace_text(), Strings{"S d0+ 31+ Sr d1+ ab+ cd- P"});
}

TEST(BusTransfers, AbsentAddressIsNotAcknowledged) {
  SimBench bench;
  Wire w;
  EXPECT_FALSE(w.probe(0xC0));
  EXPECT_FALSE(w.probe(0xD2));
  EXPECT_TRUE(w.probe(0xD0));
  EXPECT_EQ(bench.trace_text(), (Strings{"S c0- P", "S d2- P", "S d0+ P"}));
  // Bytes after an unanswered address reach nobody.
  EXPECT_FALSE(w.write_regs(0xC0, 0x01, {0x77}));
  EXPECT_EQ(bench.module().demod_regs()[0x01], 0);
}

TEST(BusTransfers, StopInsideAByteDropsThePartialByte) {
  SimBench bench;
  Wire w;
  w.start();
  ASSERT_TRUE(w.write(0xD0));
  ASSERT_TRUE(w.write(0x03));
  for (int bit = 0; bit < 5; ++bit) {  // five bits of 0xFF, then STOP
    w.sda(true);
    w.scl(true);
    w.scl(false);
  }
  w.stop();
  EXPECT_EQ(bench.module().demod_regs()[0x03], 0);
  // The slave was let go: a new transfer works from the start.
  EXPECT_TRUE(w.write_regs(0xD0, 0x03, {0x42}));
  EXPECT_EQ(bench.module().demod_regs()[0x03], 0x42);
}

TEST(BusTransfers, StartInsideAByteRestartsTheAddressPhase) {
  SimBench bench;
  Wire w;
  w.start();
  ASSERT_TRUE(w.write(0xD0));
  for (int bit = 0; bit < 3; ++bit) {
    w.sda(false);
    w.scl(true);
    w.scl(false);
  }
  w.start();
  EXPECT_TRUE(w.write(0xD0));
  EXPECT_TRUE(w.write(0x04));
  EXPECT_TRUE(w.write(0x99));
  w.stop();
  EXPECT_EQ(bench.module().demod_regs()[0x04], 0x99);
  EXPECT_EQ(bench.trace_text(), (Strings{"S d0+ ...", "S d0+ 04+ 99+ P"}));
}

TEST(BusTransfers, SlaveSendsDataOnlyWhileSclIsLow) {
  SimBench bench;
  Wire w;
  ASSERT_TRUE(w.write_regs(0xD0, 0x10, {0x5A}));
  w.start();
  ASSERT_TRUE(w.write(0xD0));
  ASSERT_TRUE(w.write(0x10));
  w.stop();
  w.start();
  ASSERT_TRUE(w.write(0xD1));
  // After the acknowledge the slave presents bit 7 of 0x5A (0); each bit
  // stays put while SCL is high and the next appears after SCL falls.
  w.sda(true);
  unsigned v = 0;
  for (int i = 0; i < 8; ++i) {
    const bool before = w.sda_in();
    w.scl(true);
    EXPECT_EQ(w.sda_in(), before) << "bit " << i << " changed on the rising edge";
    v = (v << 1) | (w.sda_in() ? 1U : 0U);
    w.scl(false);
  }
  EXPECT_EQ(v, 0x5Au);
}

TEST(BusTransfers, SlaveHoldingSdaLowBlocksTheStop) {
  // A read ended right after the address acknowledge: the slave already
  // drives bit 7 of the byte at 0x10 (0x5A, a 0), so the master's STOP cannot
  // happen until a clock moves the slave on to a 1 bit.
  SimBench bench;
  Wire w;
  ASSERT_TRUE(w.write_regs(0xD0, 0x10, {0x5A}));
  w.start();
  ASSERT_TRUE(w.write(0xD0));
  ASSERT_TRUE(w.write(0x10));
  w.stop();
  bench.clear_trace();
  w.start();
  ASSERT_TRUE(w.write(0xD1));
  w.stop();
  EXPECT_FALSE(w.sda_in());
  EXPECT_TRUE(bench.trace_text().empty());
  // One more clock: bit 6 of 0x5A is 1, SDA is free and the STOP goes through.
  w.scl(false);
  w.sda(false);
  w.scl(true);
  w.sda(true);
  EXPECT_TRUE(w.sda_in());
  EXPECT_EQ(bench.trace_text(), Strings{"S d1+ P"});
}

TEST(BusFaults, SdaHeldLowLooksLikeAStartAndBlocksTheBus) {
  SimBench bench;
  Wire w;
  w.sda(true);
  w.scl(true);
  ASSERT_TRUE(bench.module().command("bus sda-low", nullptr));
  EXPECT_FALSE(w.sda_in());
  // This master does not check the bus first; with SDA stuck every slot reads
  // as an acknowledge, but only zeros reach the slaves.
  w.write_regs(0xD0, 0x01, {0x10});
  EXPECT_EQ(bench.module().demod_regs()[0x01], 0);
  ASSERT_TRUE(bench.module().command("bus ok", nullptr));
  EXPECT_EQ(bench.trace_text(), Strings{"S 00+ 00+ 00+ P"});
  EXPECT_TRUE(w.write_regs(0xD0, 0x01, {0x10}));
  EXPECT_EQ(bench.module().demod_regs()[0x01], 0x10);
}

TEST(BusFaults, SclHeldLowClocksNothing) {
  SimBench bench;
  Wire w;
  ASSERT_TRUE(bench.module().command("bus scl-low", nullptr));
  EXPECT_FALSE(w.write_regs(0xD0, 0x01, {0x10}));
  EXPECT_EQ(bench.module().demod_regs()[0x01], 0);
  EXPECT_TRUE(bench.trace_text().empty());
}

}  // namespace
