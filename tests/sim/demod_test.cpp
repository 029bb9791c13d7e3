// The demodulator model: register file, read-only registers, reset and its
// deaf millisecond, presence, and the signal model hooks.
#include <gtest/gtest.h>

#include "fakes.h"
#include "platform/runtime/clock.h"
#include "support/sim_bench.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Demod, PowerOnValues) {
  SimBench bench;
  const auto& r = bench.module().demod_regs();
  EXPECT_EQ(r[0x00], 0xA1);
  for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i], 0) << "register " << i;
}

TEST(Demod, ReadOnlyRegistersAcknowledgeButKeepTheirBytes) {
  struct Case { uint8_t sub; uint8_t keeps; };
  const Case cases[] = {{0x00, 0xA1}, {0x1B, 0x00}, {0x24, 0x00}, {0x25, 0x00}, {0x26, 0x00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.sub));
    SimBench bench;
    Wire w;
    // Write the register and its neighbour: the pointer still moves on.
    EXPECT_TRUE(w.write_regs(0xD0, c.sub, {0x5C, 0x3E}));
    EXPECT_EQ(bench.module().demod_regs()[c.sub], c.keeps);
    if (!sim::Demod::read_only(static_cast<uint8_t>(c.sub + 1))) {
      EXPECT_EQ(bench.module().demod_regs()[c.sub + 1], 0x3E);
    }
  }
  // The registers around them are writable.
  for (uint8_t sub : {0x01, 0x1A, 0x1C, 0x23, 0x27, 0x3B}) EXPECT_FALSE(sim::Demod::read_only(sub));
}

TEST(Demod, WholeFileWritesAndReadsBackInOneTransfer) {
  SimBench bench;
  Wire w;
  Bytes pattern;
  for (int i = 1; i < 0x3C; ++i) pattern.push_back(static_cast<uint8_t>(i * 7));
  ASSERT_TRUE(w.write_regs(0xD0, 0x01, pattern));
  Bytes got;
  ASSERT_TRUE(w.read_regs(0xD0, 0x00, 0x3C, got));
  ASSERT_EQ(got.size(), 0x3Cu);
  EXPECT_EQ(got[0], 0xA1);
  for (uint8_t i = 1; i < 0x3C; ++i) {
    const uint8_t want = sim::Demod::read_only(i) ? 0 : static_cast<uint8_t>(i * 7);
    EXPECT_EQ(got[i], want) << "register " << int(i);
  }
}

TEST(Demod, BeyondTheLastRegisterIsAcknowledgedAndIgnored) {
  SimBench bench;
  Wire w;
  EXPECT_TRUE(w.write_regs(0xD0, 0x3B, {0x01, 0x02, 0x03}));
  EXPECT_EQ(bench.module().demod_regs()[0x3B], 0x01);
  Bytes got;
  ASSERT_TRUE(w.read_regs(0xD0, 0x3B, 3, got));
  EXPECT_EQ(got, (Bytes{0x01, 0x00, 0x00}));
}

TEST(Demod, ResetLineChangeRestoresPowerOnAndDeafensForOneMillisecond) {
  for (bool to : {true, false}) {
    SCOPED_TRACE(to);
    SimBench bench;
    Wire w;
    if (!to) {  // start from a high reset line
      w.rst(true);
      platform::wait_ms(1);
    }
    ASSERT_TRUE(w.write_regs(0xD0, 0x01, {0x15, 0x25}));
    platform::wait_ms(2);
    bench.clear_trace();
    w.rst(to);
    EXPECT_EQ(bench.trace_text(), std::vector<std::string>{to ? "RST 1" : "RST 0"});
    EXPECT_EQ(bench.module().demod_regs()[0x01], 0);
    EXPECT_EQ(bench.module().demod_regs()[0x00], 0xA1);
    EXPECT_FALSE(w.probe(0xD0));  // a few µs after the change
    platform::advance_to(platform::now_us() + 900);  // a probe takes some 30 µs
    EXPECT_FALSE(w.probe(0xD0));
    platform::wait_ms(1);
    EXPECT_TRUE(w.probe(0xD0));
  }
}

TEST(Demod, RewritingTheSameResetLevelIsNoReset) {
  SimBench bench;
  Wire w;
  ASSERT_TRUE(w.write_regs(0xD0, 0x01, {0x15}));
  w.rst(false);
  w.scl(true);
  EXPECT_EQ(bench.module().demod_regs()[0x01], 0x15);
  EXPECT_TRUE(w.probe(0xD0));
}

TEST(Demod, ResetInsideATransferLetsGoOfTheBus) {
  SimBench bench;
  Wire w;
  ASSERT_TRUE(w.write_regs(0xD0, 0x10, {0x00}));  // a byte of zeros to be read
  w.start();
  ASSERT_TRUE(w.write(0xD0));
  ASSERT_TRUE(w.write(0x10));
  w.stop();
  w.start();
  ASSERT_TRUE(w.write(0xD1));
  ASSERT_FALSE(w.sda_in());  // the demodulator drives a 0
  w.rst(true);
  EXPECT_TRUE(w.sda_in());
}

TEST(Demod, OffNeverAnswersAndOnIsAFreshChip) {
  SimBench bench;
  Wire w;
  ASSERT_TRUE(w.write_regs(0xD0, 0x02, {0x77}));
  std::string error;
  ASSERT_TRUE(bench.module().command("demod off", &error)) << error;
  platform::wait_ms(5);
  EXPECT_FALSE(w.probe(0xD0));
  EXPECT_FALSE(w.write_regs(0xD0, 0x02, {0x11}));
  ASSERT_TRUE(bench.module().command("demod on", &error)) << error;
  EXPECT_EQ(bench.module().demod_regs()[0x02], 0);
  EXPECT_FALSE(w.probe(0xD0));
  platform::wait_ms(1);
  EXPECT_TRUE(w.probe(0xD0));
}

TEST(Demod, SignalModelRefreshesBeforeEveryByteAndRestartsOnReset) {
  FakeSignal::Log log;
  RecordingTuner* tuner = nullptr;
  auto t = std::make_unique<RecordingTuner>();
  tuner = t.get();
  SimBench bench({}, std::move(t), std::make_unique<FakeSignal>(&log));
  Wire w;
  Bytes got;
  ASSERT_TRUE(w.read_regs(0xD0, 0x1B, 1, got));
  ASSERT_TRUE(w.read_regs(0xD0, 0x1B, 1, got));
  // Each read byte is served after its own refresh, which the fake counts in VSTATUS.
  EXPECT_EQ(got, (Bytes{1, 2}));
  EXPECT_EQ(log.refreshes.size(), 2u);
  EXPECT_EQ(log.tuner_seen, tuner);
  EXPECT_TRUE(log.restarts.empty());
  platform::wait_ms(3);
  const uint64_t t_reset = platform::now_us() + 1;  // the port access takes 1 µs
  w.rst(true);
  ASSERT_EQ(log.restarts.size(), 1u);
  EXPECT_EQ(log.restarts[0], t_reset);
  // Writes never ask the signal model.
  platform::wait_ms(1);
  ASSERT_TRUE(w.write_regs(0xD0, 0x01, {1, 2, 3}));
  EXPECT_EQ(log.refreshes.size(), 2u);
}

}  // namespace
