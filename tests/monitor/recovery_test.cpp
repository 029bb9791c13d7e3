// Error recovery end to end: the simulated module's faults, the caution
// lines on the screen and the recovery traffic on the trace.
#include <gtest/gtest.h>

#include <algorithm>

#include "i2c/errors.h"
#include "monitor/cycle.h"
#include "monitor/recovery.h"
#include "platform/runtime/clock.h"
#include "rig.h"
#include "ui/panel.h"

namespace {

// Only the row varies: the helpers below look at x 50, where the caution lines start, and y is the
// top pixel row of the 8-pixel-high text.
struct Line { const char* text; int y; };
const Line bus_line{"Caution ! : IIC Bus doesn't work", 0};
const Line tuner_line{"Caution ! : Tuner doesn't respond", 18};
const Line demod_line{"Caution ! : Demod doesn't respond", 36};
const Line lock_line{"Caution ! : Tuner doesn't Lock", 54};

::testing::AssertionResult shown(const Line& l) { return screen::text_at(50, l.y, l.text, 15, 0); }
::testing::AssertionResult erased(const Line& l) {
  // Covers exactly the cells the text would fill, 8 pixels a character. The demodulator line has
  // 33 characters, so x 50 to 50 + 264 - 1 = 313 and y 36 to 43 must all be colour 0.
  return screen::rect_is(50, l.y, 50 + 8 * static_cast<int>(std::string(l.text).size()) - 1, l.y + 7, 0);
}

// Index of the first op with this text at or after `from`; npos when none.
size_t find_op(const std::vector<rig::Op>& ops, const std::string& text, size_t from = 0) {
  // A start of npos fails the loop test at once, so a search chained onto a miss also gives npos.
  // The rfind at position 0 matches prefixes only, never text further along in the op.
  for (size_t i = from; i < ops.size(); ++i)
    if (ops[i].text.rfind(text, 0) == 0) return i;
  return std::string::npos;
}

// The four transactions of a full register write, in order, from `from`.
::testing::AssertionResult all_registers_written(const std::vector<rig::Op>& ops, size_t from) {
  // Each search starts at the op just found, not after it, which works because the four prefixes
  // differ. "wr 01 26" means 26 data bytes from register 0x01: the register is hexadecimal, the
  // count decimal.
  size_t at = from;
  for (const char* w : {"wr 01 26", "wr 1c 8", "wr 28 6", "wr 31 4"}) {
    at = find_op(ops, w, at);
    if (at == std::string::npos) return ::testing::AssertionFailure() << w << " missing after op " << from;
  }
  return ::testing::AssertionSuccess();
}

// Starts each test tuned 0.3 MHz below a carrier, with a few monitor passes done and an empty
// trace, so the ops a test counts are its own. Three passes are not relied on for lock; tests that
// need it keep running dsp_mong.
struct Recovery : rig::Tool {
  void SetUp() override {
    start({{1500.3, 21.096, 3, 4, 9.0}});
    for (int i = 0; i < 3; ++i) dsp_mong();
    bench->clear_trace();
  }
  // error_recov with a key coming `ms` from now; returns its result.
  int recover_until_key(int ms) {
    // The key source is attached only during this call. The key itself stays unread, so callers
    // take it with key_read before they expect error_recov to finish without one.
    rig::KeyAt key(platform::now_us() + static_cast<uint64_t>(ms) * 1000);
    const int r = error_recov();
    // An earlier clock would mean that error_recov gave up before the key came.
    EXPECT_GE(platform::now_us(), key.due);
    return r;
  }
};

TEST_F(Recovery, DemodulatorUnpluggedAndPluggedBack) {
  command("demod off");
  dsp_mong();
  // The failed pass has to raise the flag first, since error_recov acts on the flags it finds.
  ASSERT_EQ(link_no_ack, 1);
  bench->clear_trace();

  EXPECT_NE(recover_until_key(30), 0);
  EXPECT_TRUE(shown(demod_line));
  EXPECT_EQ(de_er_on, 1);
  // Every probe that fails is followed by a reset pulse.
  const auto ops = trace_ops();
  // The minus sign selects refused addresses. At least 5 in 30 ms shows that the probe is
  // repeated, not tried once.
  const int probes = rig::count_of(ops, "probe d0-");
  EXPECT_GE(probes, 5);
  EXPECT_EQ(rig::count_of(ops, "RST 1"), probes);
  EXPECT_EQ(rig::count_of(ops, "RST 0"), probes);
  EXPECT_EQ(platform::key_read(), ' ');

  command("demod on");
  bench->clear_trace();
  EXPECT_EQ(error_recov(), 0) << "recovered without a key";
  EXPECT_TRUE(erased(demod_line));
  EXPECT_EQ(link_no_ack, 0);
  EXPECT_EQ(de_er_on, 0);
  const auto back = trace_ops();
  // Each search starts from the previous result, which proves the order: the demodulator answers,
  // the tuner is programmed, then the registers are written.
  const size_t probe = find_op(back, "probe d0+");
  ASSERT_NE(probe, std::string::npos);
  const size_t tuned = find_op(back, "tu ", probe);
  ASSERT_NE(tuned, std::string::npos) << "the tuner is reprogrammed";
  EXPECT_TRUE(all_registers_written(back, tuned));
  // And the reception comes back.
  for (int i = 0; i < 20 && lk == 0; ++i) dsp_mong();
  // The loop's limit of 20 passes makes a reception that stays away fail here instead of hanging
  // the test.
  EXPECT_EQ(lk, 1);
}

TEST_F(Recovery, AKeyStillReachesTheMenuWhileTheDemodulatorIsGone) {
  command("demod off");
  dsp_mong();
  set_monf(er_mon_hook);
  // Enter (code 13) comes 50 ms from now, so the hook has time to find the fault and draw the line
  // before default_f gets its key.
  rig::KeyAt enter(platform::now_us() + 50'000, 13);
  EXPECT_EQ(default_f(0, 0, 0), 1) << "Enter read through the monitor hook";
  EXPECT_TRUE(shown(demod_line));
}

TEST_F(Recovery, BusHeldLowUntilTheLineTestPasses) {
  command("bus sda-low");
  dsp_mong();
  ASSERT_EQ(iic_error, 1);
  EXPECT_NE(recover_until_key(40), 0);
  EXPECT_TRUE(shown(bus_line));
  // The trace has not been cleared since SetUp, so this covers the failing pass as well as the
  // recovery.
  EXPECT_EQ(rig::count_of(trace_ops(), "wr "), 0) << "no register write while the bus is down";
  platform::key_read();

  command("bus ok");
  bench->clear_trace();
  EXPECT_EQ(error_recov(), 0);
  EXPECT_TRUE(erased(bus_line));
  EXPECT_EQ(iic_error, 0);
  // Tuner, reset pulse, 10 ms, all registers.
  const auto ops = trace_ops();
  const size_t tuned = find_op(ops, "tu ");
  ASSERT_NE(tuned, std::string::npos);
  const size_t rst = find_op(ops, "RST 1", tuned);
  ASSERT_NE(rst, std::string::npos);
  const size_t rst_end = find_op(ops, "RST 0", rst);
  ASSERT_NE(rst_end, std::string::npos);
  const size_t first_write = find_op(ops, "wr 01 26", rst_end);
  ASSERT_NE(first_write, std::string::npos);
  // Times are in microseconds. The subtraction is unsigned but cannot wrap, because the write was
  // searched for from the end of the reset pulse onwards.
  EXPECT_GE(ops[first_write].t - ops[rst_end].t, 11'000u) << "1 ms wake-up and 10 ms";
  EXPECT_TRUE(all_registers_written(ops, rst_end));
}

TEST_F(Recovery, TunerAbsentThenBack) {
  command("tuner off");
  pll5659.send();
  ASSERT_EQ(tu_no_ack, 1);
  bench->clear_trace();
  EXPECT_NE(recover_until_key(20), 0);
  EXPECT_TRUE(shown(tuner_line));
  EXPECT_GE(rig::count_of(trace_ops(), "probe c2-"), 3);
  platform::key_read();

  command("tuner on");
  bench->clear_trace();
  EXPECT_EQ(error_recov(), 0);
  EXPECT_TRUE(erased(tuner_line));
  EXPECT_EQ(tu_no_ack, 0);
  const auto ops = trace_ops();
  const size_t probe = find_op(ops, "probe c2+");
  ASSERT_NE(probe, std::string::npos);
  EXPECT_NE(find_op(ops, "tu ", probe), std::string::npos) << "reprogrammed after the probe";
}

TEST_F(Recovery, TunerNotLockingThenLocking) {
  command("lock off");
  pll5659.send();
  // The synthesizer still acknowledges here, so this fault has its own flag and line, apart from
  // tu_no_ack.
  ASSERT_EQ(unlock_error, 1);
  EXPECT_NE(recover_until_key(20), 0);
  EXPECT_TRUE(shown(lock_line));
  EXPECT_EQ(tu_ulk_on, 1);
  platform::key_read();

  command("lock on");
  EXPECT_EQ(error_recov(), 0);
  EXPECT_TRUE(erased(lock_line));
  EXPECT_EQ(unlock_error, 0);
  EXPECT_EQ(tu_ulk_on, 0);
}

TEST_F(Recovery, UnknownPllTypeKeepsTheTunerLine) {
  pll_type = 2;
  // The flag is set by hand while the simulated tuner is still present, so a probe would be
  // acknowledged. The prefix "probe c2" below has no sign and catches both outcomes.
  tu_no_ack = 1;
  EXPECT_NE(recover_until_key(10), 0);
  EXPECT_TRUE(shown(tuner_line));
  EXPECT_EQ(tu_no_ack, 1);
  EXPECT_EQ(rig::count_of(trace_ops(), "probe c2"), 0) << "no driver, no probe";
}

TEST_F(Recovery, NoFlagOnlyErasesAndReturns) {
  for (const Line* l : {&bus_line, &tuner_line, &demod_line, &lock_line}) {
    setcolor(15);
    outtextxy(50, l->y, l->text);
  }
  // With the text drawn above, these flags imitate lines left by an earlier recovery, while no
  // error flag is set.
  bus_er_on = tu_er_on = de_er_on = tu_ulk_on = 1;
  const uint64_t t0 = platform::now_us();
  EXPECT_EQ(error_recov(), 0);
  // An unchanged clock shows that error_recov made no wait at all.
  EXPECT_EQ(platform::now_us(), t0) << "returns at once";
  EXPECT_TRUE(trace_ops().empty());
  for (const Line* l : {&bus_line, &tuner_line, &demod_line, &lock_line}) EXPECT_TRUE(erased(*l)) << l->text;
}

TEST_F(Recovery, ACompletedTransferClearsTheErrorAndTheLineGoesAtTheNextWait) {
  command("demod off");
  dsp_mong();
  recover_until_key(5);
  platform::key_read();
  ASSERT_TRUE(shown(demod_line));
  command("demod on");
  platform::wait_ms(2);
  rd_vstatus();  // its handler clears the flag before the recovery sees it
  ASSERT_EQ(link_no_ack, 0);
  bench->clear_trace();
  // The flag is already clear but the line is still drawn, so erasing it is all that is left to
  // do.
  EXPECT_EQ(error_recov(), 0);
  EXPECT_TRUE(erased(demod_line));
  EXPECT_EQ(rig::count_of(trace_ops(), "wr "), 0) << "nothing to recover";
}

// A caution line never stands beside readings: from the failure to the first
// pass after the recovery, the measured cells show their placeholders.
struct Fault {
  // Used as the test name's suffix, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  const char* off;
  const char* on;
  bool retune;  // a synthesizer fault shows at the next programming
  const Line* line;
};

// The parameter interface is added separately because Recovery already derives from the gtest Test
// class; TestWithParam would bring in a second one.
class StaleBoards : public Recovery, public ::testing::WithParamInterface<Fault> {};

TEST_P(StaleBoards, MeasuredCellsShowPlaceholdersWhileTheLineIsUp) {
  const Fault& f = GetParam();
  for (int i = 0; i < 20 && lk == 0; ++i) dsp_mong();
  // Without real readings on the boards first, the placeholders found later would prove nothing.
  ASSERT_EQ(lk, 1);
  ASSERT_TRUE(rig::shows(rig::stat_cell(1), "LOCK")) << "FSYNC before the fault";

  command(f.off);
  if (f.retune) pll5659.send();
  else dsp_mong();
  recover_until_key(30);
  platform::key_read();
  ASSERT_TRUE(shown(*f.line));
  // Checked twice: the pixels on the screen and the board's own record must agree.
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(rig::shows(rig::stat_cell(i), "--- ")) << "Status cell " << i;
    EXPECT_TRUE(shows_placeholder(status_boards::stat, i)) << "Status cell " << i;
  }
  // Cells 0 and 2 are left out because they hold set values, not measurements; they must survive
  // the fault, as checked below.
  for (int i : {1, 3, 4, 5, 6, 7}) {
    EXPECT_TRUE(rig::shows(rig::sig_inf_cell(i), "----")) << "Information cell " << i;
    EXPECT_TRUE(shows_placeholder(sig_inf, i)) << "Information cell " << i;
  }
  EXPECT_FALSE(shows_placeholder(sig_inf, 0)) << "the tuned frequency stays";
  EXPECT_TRUE(rig::shows(rig::sig_inf_cell(2), "21.0960")) << "the set symbol rate";
  EXPECT_TRUE(readings_withheld());

  command(f.on);
  EXPECT_EQ(error_recov(), 0);
  ASSERT_TRUE(erased(*f.line));
  dsp_mong();
  // One pass lifts the withholding and refills AGC1, which needs no lock. LOCK and SNR are checked
  // only after further passes.
  EXPECT_FALSE(readings_withheld());
  EXPECT_FALSE(shows_placeholder(status_boards::stat, 3)) << "AGC1 read again by the first pass";
  for (int i = 0; i < 20 && lk == 0; ++i) dsp_mong();
  EXPECT_TRUE(rig::shows(rig::stat_cell(1), "LOCK"));
  EXPECT_FALSE(shows_placeholder(sig_inf, 4)) << "SNR";
}

INSTANTIATE_TEST_SUITE_P(Faults, StaleBoards,
                         ::testing::Values(Fault{"Demod", "demod off", "demod on", false, &demod_line},
                                           Fault{"Tuner", "tuner off", "tuner on", true, &tuner_line},
                                           Fault{"Lock", "lock off", "lock on", true, &lock_line},
                                           Fault{"Bus", "bus sda-low", "bus ok", false, &bus_line}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
