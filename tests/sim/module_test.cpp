// The module as a port backend: where it answers, the repeater to the
// synthesizer, and the key script's `sim` commands.
#include <gtest/gtest.h>

#include "fakes.h"
#include "platform/runtime/clock.h"
#include "support/sim_bench.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each row gives the three LPT base words and the 1-based LPT the module is wired to, so LPT 2 of
// {0x3BC, 0x378, 0x278} must yield base 0x378. In the last row LPT 2 has the word 0, so base() is
// 0 and all three usual addresses must stay silent.
TEST(ModulePorts, AnswersOnlyOnTheBaseOfItsLpt) {
  struct Case { std::array<uint16_t, 3> table; int module_lpt; unsigned base; };
  const Case cases[] = {
      {{0x378, 0, 0}, 1, 0x378},
      {{0x3BC, 0x378, 0x278}, 2, 0x378},
      {{0x3BC, 0x378, 0x278}, 3, 0x278},
      {{0x378, 0, 0}, 2, 0},  // wired to a port the BIOS does not have
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module_lpt);
    sim::ModuleOptions o;
    o.lpt = c.table;
    o.module_lpt = c.module_lpt;
    SimBench bench(o);
    EXPECT_EQ(bench.module().base(), c.base);
    // The BIOS data area keeps the LPT bases as 16-bit words from 0040:0008 on, hence the step of
    // two: i = 2 reads offset 12.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(platform::bios_word(0x40, 8 + 2 * i), c.table[i]);
    for (unsigned other : {0x378u, 0x278u, 0x3BCu}) {
      if (other == c.base) continue;
      Wire w;
      w.base = other;
      EXPECT_EQ(w.status(), 0x88);  // nothing there: both lines read high
      w.sda(false);
      w.scl(true);
      // On the module's own port SDA low with SCL high would read 0x08. An unchanged 0x88 shows
      // the writes to the other port had no effect on the lines.
      EXPECT_EQ(w.status(), 0x88);
      EXPECT_FALSE(w.probe(0xD0));
    }
    if (c.base != 0) {
      Wire w;
      w.base = c.base;
      EXPECT_TRUE(w.probe(0xD0));
      // The output latches read back.
      platform::outp(c.base, 0x80);
      platform::outp(c.base + 2, 0x09);
      EXPECT_EQ(platform::inp(c.base), 0x80);
      EXPECT_EQ(platform::inp(c.base + 2), 0x09);
    }
  }
}

// Each test calls make() first, because bench and tuner are null until then. The tuner pointer is
// only borrowed: ownership goes to the bench, so it must not be used after the bench is gone.
struct Repeater : ::testing::Test {
  RecordingTuner* tuner = nullptr;
  std::unique_ptr<SimBench> bench;
  Wire w;
  void make(bool through) {
    auto t = std::make_unique<RecordingTuner>();
    // Taken before the move below, which leaves t null.
    tuner = t.get();
    sim::ModuleOptions o;
    o.tuner_through = through;
    bench = std::make_unique<SimBench>(o, std::move(t));
  }
  // Goes over the bus, so the demodulator must be answering at the time. A failed ASSERT in here
  // returns from this helper only; the calling test runs on with the failure recorded.
  void repeater(bool on) { ASSERT_TRUE(w.write_regs(0xD0, 0x05, {uint8_t(on ? 0x80 : 0x00)})); }
};

TEST_F(Repeater, ConnectsTheSynthesizerOnlyWhileI2ctIsSet) {
  make(true);
  EXPECT_FALSE(w.probe(0xC2));
  // Not even a "begin" was recorded, so the probe's address never started a transfer in the
  // synthesizer.
  EXPECT_TRUE(tuner->events.empty());
  // Other bits of I2CRPT leave the repeater off.
  ASSERT_TRUE(w.write_regs(0xD0, 0x05, {0x7F}));
  EXPECT_FALSE(bench->module().repeater_on());
  EXPECT_FALSE(w.probe(0xC2));
  repeater(true);
  EXPECT_TRUE(bench->module().repeater_on());
  // The synthesizer has no sub-address: 0x12, which write_regs sends as one, arrives as the first
  // of four plain data bytes.
  ASSERT_TRUE(w.write_regs(0xC2, 0x12, {0x34, 0x8E, 0x00}));
  EXPECT_EQ(tuner->received, (Bytes{0x12, 0x34, 0x8E, 0x00}));
  Bytes got;
  w.start();
  // 0xC3 is address 0xC2 with the read bit set. The single byte is then refused with a
  // not-acknowledge, which ends the read before the STOP.
  ASSERT_TRUE(w.write(0xC3));
  got.push_back(w.read(false));
  w.stop();
  EXPECT_EQ(got, Bytes{0x40});
  // The demodulator keeps answering on the main bus meanwhile.
  EXPECT_TRUE(w.probe(0xD0));
  repeater(false);
  EXPECT_FALSE(w.probe(0xC2));
}

TEST_F(Repeater, SwitchingOffInsideATransferAbandonsIt) {
  make(true);
  repeater(true);
  w.start();
  ASSERT_TRUE(w.write(0xC3));
  ASSERT_FALSE(w.sda_in());  // the synthesizer drives bit 7 of 0x40, a 0
  // Drops the events recorded so far, so the check below sees just what the reset causes: exactly
  // one "end".
  tuner->events.clear();
  // A demodulator reset drops I2CT; the synthesizer's transfer is over.
  w.rst(true);
  EXPECT_EQ(tuner->events, std::vector<std::string>{"end"});
  EXPECT_FALSE(bench->module().repeater_on());
  EXPECT_TRUE(w.sda_in());
}

TEST_F(Repeater, AbsentDemodulatorPassesNothingThrough) {
  make(true);
  repeater(true);
  // I2CT was set just before, so it is the chip's absence that must turn the repeater off here.
  ASSERT_TRUE(bench->module().command("demod off", nullptr));
  EXPECT_FALSE(bench->module().repeater_on());
  EXPECT_FALSE(w.probe(0xC2));
}

TEST_F(Repeater, DirectSynthesizerSitsOnTheMainBus) {
  make(false);
  EXPECT_TRUE(w.probe(0xC2));
  // Setting I2CT must neither disconnect nor hide a synthesizer wired straight to the main bus.
  repeater(true);
  EXPECT_TRUE(w.probe(0xC2));
}

TEST_F(Repeater, TunerAndLockCommandsReachTheSynthesizer) {
  make(true);
  repeater(true);
  std::string error;
  ASSERT_TRUE(bench->module().command("tuner off", &error)) << error;
  EXPECT_FALSE(w.probe(0xC2));
  ASSERT_TRUE(bench->module().command("tuner on", &error)) << error;
  EXPECT_TRUE(w.probe(0xC2));
  ASSERT_TRUE(bench->module().command("lock off", &error)) << error;
  // The command's sense is inverted on the way: "lock off" sets never_lock and "lock on" clears
  // it.
  EXPECT_TRUE(tuner->never_lock);
  ASSERT_TRUE(bench->module().command("lock on", &error)) << error;
  EXPECT_FALSE(tuner->never_lock);
}

TEST_F(Repeater, TunerOffInsideATransferLetsGoOfTheBus) {
  make(false);
  // Bit 7 of the status byte must be 0, so that the synthesizer holds SDA low after its address.
  // With a 1 there SDA would read high anyway and the release could not be seen.
  tuner->status_byte = 0x00;
  w.start();
  ASSERT_TRUE(w.write(0xC3));
  ASSERT_FALSE(w.sda_in());
  ASSERT_TRUE(bench->module().command("tuner off", nullptr));
  EXPECT_TRUE(w.sda_in());
}

TEST(ModuleCommands, SignalCommandsReachTheSignalModel) {
  // Declared before the bench so that it is destroyed after it; the fake signal model keeps a
  // pointer to this log.
  FakeSignal::Log log;
  SimBench bench({}, nullptr, std::make_unique<FakeSignal>(&log));
  std::string error;
  ASSERT_TRUE(bench.module().command("carrier off", &error)) << error;
  EXPECT_FALSE(log.carrier);
  ASSERT_TRUE(bench.module().command("  carrier   on ", &error)) << error;
  EXPECT_TRUE(log.carrier);
  ASSERT_TRUE(bench.module().command("inport 1", &error)) << error;
  // The log starts with inport at -1, so neither 1 nor 0 can match unless the command arrived.
  EXPECT_EQ(log.inport, 1);
  ASSERT_TRUE(bench.module().command("inport 0", &error)) << error;
  EXPECT_EQ(log.inport, 0);
}

// The check is static and needs no bench. Numbers may be hex or decimal: "reg 12 80" names the
// same register and value as "reg 0x0c 0x50".
TEST(ModuleCommands, ValidLinesAreKnownBeforeAnyModuleExists) {
  for (const char* ok : {"demod off", "demod on", "tuner off", "tuner on", "lock off", "lock on",
                         "bus ok", "bus sda-low", "bus scl-low", "bus open", "carrier off",
                         "carrier on", "inport 0", "inport 1", "reg 0x0c 0x50", "reg 12 80", "reg 0x3B 0xFF",
                         "reg 0 0"})
    EXPECT_TRUE(sim::Module::valid_command(ok)) << ok;
}

// Every line must fail both the static check and the command itself. The reg rows probe the
// limits: 0x3c is one past the last register 0x3B, 0x100 does not fit a byte, and a bare "0x" has
// no digits.
TEST(ModuleCommands, BadLinesAreRefusedWithAReason) {
  struct Case { const char* line; const char* says; };
  const Case cases[] = {
      {"", "expected WHAT VALUE"},
      {"demod", "expected WHAT VALUE"},
      {"demod off now", "expected WHAT VALUE"},
      {"demod maybe", "on or off"},
      {"bus high", "ok, sda-low, scl-low or open"},
      {"inport 2", "0 or 1"},
      {"Demod off", "unknown \"Demod\""},
      {"power off", "unknown \"power\""},
      {"reg", "expected SUB VALUE"},
      {"reg 0x0c", "expected SUB VALUE"},
      {"reg 0x0c 0x50 1", "expected SUB VALUE"},
      {"reg 0x3c 0x00", "expected SUB VALUE"},
      {"reg 0x0c 0x100", "expected SUB VALUE"},
      {"reg 0x 1", "expected SUB VALUE"},
      {"reg -1 2", "expected SUB VALUE"},
      {"reg 0x0g 1", "expected SUB VALUE"},
      {"reg 1e1 1", "expected SUB VALUE"},
  };
  SimBench bench;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_FALSE(sim::Module::valid_command(c.line));
    std::string error;
    EXPECT_FALSE(bench.module().command(c.line, &error));
    // Only a fragment of the message is compared, so the wording around it may change freely.
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(ModuleCommands, RegChangesTheChipBehindTheProgramsBack) {
  SimBench bench;
  std::string error;
  ASSERT_TRUE(bench.module().command("reg 0x0c 0x50", &error)) << error;
  EXPECT_EQ(bench.module().demod_regs()[0x0C], 0x50);
  ASSERT_TRUE(bench.module().command("reg 0 7", &error)) << error;
  // A bus write to register 0 would be acknowledged and dropped; the command bypasses that
  // protection.
  EXPECT_EQ(bench.module().demod_regs()[0x00], 7) << "even the identity, as a faulty chip might";
  // I2CT set by the chip connects the secondary bus at once.
  ASSERT_TRUE(bench.module().command("reg 0x05 0x80", &error)) << error;
  EXPECT_TRUE(bench.module().repeater_on());
}

// These lines are well formed and pass valid_command, so passing that check does not promise that
// command() will succeed on a given module.
TEST(ModuleCommands, CommandsForAMissingModelFailClearly) {
  SimBench bench;  // neither synthesizer nor signal model
  for (const char* line : {"tuner off", "lock on"}) {
    std::string error;
    EXPECT_FALSE(bench.module().command(line, &error)) << line;
    EXPECT_NE(error.find("no synthesizer"), std::string::npos) << error;
  }
  for (const char* line : {"carrier off", "inport 1"}) {
    std::string error;
    EXPECT_FALSE(bench.module().command(line, &error)) << line;
    EXPECT_NE(error.find("no signal model"), std::string::npos) << error;
  }
}

}  // namespace
