// Monitoring passes against the simulated module: what the boards show, the
// bus transactions of a pass, the error displays, the beep and the AFC.
#include <gtest/gtest.h>

#include <algorithm>

#include "monitor/averages.h"
#include "monitor/cycle.h"
#include "monitor/measure.h"
#include "platform/runtime/clock.h"
#include "rig.h"

namespace {

using rig::shows;
using rig::sig_inf_cell;
using rig::stat_cell;

// Carrier in MHz, symbol rate in MS/s, code rate 3/4 and signal-to-noise ratio in dB. With the
// tuner at 1500 MHz the carrier lies 300 kHz off, which is the "0.30" the boards show.
const sim::Transponder at_1500_3{1500.3, 21.096, 3, 4, 9.0};

// Whole numbers as the Status board's "%3.0f" shows them.
std::vector<std::string> whole(int lo, int hi) {
  std::vector<std::string> out;
  for (int v = lo; v <= hi; ++v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%3d", v);
    out.push_back(buf);
  }
  return out;
}

struct Pass : rig::Tool {
  void passes(int n) {
    for (int i = 0; i < n; ++i) dsp_mong();
  }
};

// The tuner stands at 1200 MHz, 300.3 MHz from the only transponder. Cells that depend on a
// carrier must show dashes, while the symbol rate falls back to the programmed value.
TEST_F(Pass, CarrierNotFound) {
  start({at_1500_3}, 1200e6);
  passes(3);
  EXPECT_TRUE(shows(stat_cell(0), "UNLOCK"));
  EXPECT_TRUE(shows(stat_cell(1), "UNLOCK"));
  EXPECT_TRUE(shows(stat_cell(2), "UNFOUND"));
  EXPECT_NE(rig::shown_of(stat_cell(3), whole(16, 24)), "") << "AGC1 on the bare floor (20)";
  EXPECT_TRUE(shows(stat_cell(5), "0"));
  EXPECT_TRUE(shows(sig_inf_cell(0), "1200.000"));
  for (int cell : {1, 3, 4, 5}) EXPECT_TRUE(shows(sig_inf_cell(cell), "----")) << "cell " << cell;
  EXPECT_TRUE(shows(sig_inf_cell(2), "21.0960")) << "the nominal symbol rate";
}

TEST_F(Pass, CarrierWithoutViterbiLock) {
  // 21.1 MS/s against the programmed 21.096, its code rate switched off.
  start({{1500.3, 21.1, 3, 4, 9.0}});
  // The transponder sends at 3/4, so without that rate the Viterbi decoder has nothing to lock to,
  // though the carrier loop still does.
  pr3_4(0);
  passes(3);
  EXPECT_TRUE(shows(stat_cell(0), "LOCK"));
  EXPECT_TRUE(shows(stat_cell(1), "UNLOCK"));
  EXPECT_TRUE(shows(stat_cell(2), "UNFOUND"));
  EXPECT_TRUE(shows(sig_inf_cell(2), "21.1000")) << "the timing loop's symbol rate";
  EXPECT_TRUE(shows(sig_inf_cell(5), "----"));
  EXPECT_TRUE(shows(sig_inf_cell(1), "0.30"));
}

TEST_F(Pass, LockedShowsTheTransponder) {
  start({at_1500_3});
  passes(40);
  EXPECT_TRUE(shows(stat_cell(0), "LOCK"));
  EXPECT_TRUE(shows(stat_cell(1), "LOCK"));
  EXPECT_TRUE(shows(stat_cell(2), "FOUND"));
  EXPECT_TRUE(shows(sig_inf_cell(3), "3/4"));
  EXPECT_TRUE(shows(sig_inf_cell(2), "21.0960"));
  EXPECT_TRUE(shows(sig_inf_cell(1), "0.30"));
  EXPECT_NE(rig::shown_of(sig_inf_cell(4), rig::numbers(8.8, 9.2, 1)), "") << "SNR near 9 dB";
  EXPECT_NE(rig::shown_of(stat_cell(3), whole(-13, -5)), "") << "AGC1 pulled back";
  // 9 dB QPSK: a bit-error rate of 2.5e-3 before the decoder.
  EXPECT_NE(rig::shown_of(sig_inf_cell(5), {"2.3e-03", "2.4e-03", "2.5e-03", "2.6e-03", "2.7e-03"}), "");
  // The carrier word is captured while locked: 300 kHz at 64 MHz is 307.
  EXPECT_NEAR(car_frq, 307, 8);
  // The bit changes after the last pass, so the cell can only follow once another pass has read
  // the port.
  command("inport 1");
  passes(1);
  EXPECT_TRUE(shows(stat_cell(5), "1")) << "the input port bit";
}

TEST_F(Pass, LosingTheCarrierClearsItsCells) {
  start({at_1500_3});
  passes(40);
  // Without a filled cell first, the dashes expected below would prove nothing about clearing.
  ASSERT_TRUE(shows(sig_inf_cell(1), "0.30"));
  command("carrier off");
  passes(3);
  EXPECT_TRUE(shows(stat_cell(2), "UNFOUND"));
  for (int cell : {1, 3, 4}) EXPECT_TRUE(shows(sig_inf_cell(cell), "----")) << "cell " << cell;
}

// The whole trace of one pass is compared in order, so an added, missing or swapped transfer
// fails. A carrier adds the reads of 1a, 22 and 24; with lock the read of 1a goes and a two-byte
// read of 1d comes in.
TEST_F(Pass, BusTransactionsOfOnePass) {
  struct Case {
    const char* what;
    sim::Transponder tp;
    bool code_rate_off;
    int err_sw;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"no carrier", {1600, 21.096, 3, 4, 9}, false, 0,
       {"rd 1b 1", "rd 0a 1", "rd 16 1", "rd 18 2", "rd 1d 1"}},
      {"carrier, no lock", {1500.3, 21.1, 3, 4, 9}, true, 0,
       {"rd 1b 1", "rd 0a 1", "rd 16 1", "rd 18 2", "rd 1a 1", "rd 22 2", "rd 24 2", "rd 1d 1"}},
      {"locked, bit-error rate", at_1500_3, false, 0,
       {"rd 1b 1", "rd 0a 1", "rd 16 1", "rd 18 2", "rd 22 2", "rd 24 2", "rd 1d 2", "rd 1d 1"}},
      {"locked, uncorrectable blocks", at_1500_3, false, 1,
       {"rd 1b 1", "rd 0a 1", "rd 16 1", "rd 18 2", "rd 22 2", "rd 24 2", "rd 1d 2", "rd 1d 1"}},
  };
  // Every case begins with start(), and the cases rely on it for a fresh state: the third must
  // lock although the second switched its code rate off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start({c.tp});
    if (c.code_rate_off) pr3_4(0);
    err_sw = c.err_sw;
    if (err_sw == 1) {  // as the error mode menu switches the counter
      err_mode(1);
      err_src(3);
    }
    passes(2);  // the uncorrectable display starts its watch on the first
    // The two passes before are dropped from the trace, so that it holds only the pass measured
    // next.
    bench->clear_trace();
    const uint64_t t0 = platform::now_us();
    dsp_mong();
    EXPECT_EQ(rig::texts(trace_ops()), c.want);
    // The bit-error-rate display paces the passes at one counting period
    // (2^14 bytes at 31.6 Mbit/s: 4 ms); the other runs them back to back.
    const uint64_t took = platform::now_us() - t0;
    // 16384 bytes are 131072 bits; at 21.096 x 2 x 3/4 = 31.644 Mbit/s they take about 4.14 ms,
    // just above the bound. The cases without carrier or lock come through here too, so the pacing
    // must not depend on the lock.
    if (c.err_sw == 0) {
      EXPECT_GE(took, 4000u);
    } else {
      EXPECT_LT(took, 4000u);
    }
  }
}

// The empty SetUp keeps an inherited one from running; a test calls begin() first instead, because
// the transponder and the beep differ between tests. The error counter is set after start(), as in
// the bus test above.
struct Uncor : Pass {
  void SetUp() override {}
  void begin(const sim::Transponder& tp, int beep) {
    start({tp});
    err_sw = 1;
    uncor_beep = beep;
    err_mode(1);
    err_src(3);
  }
};

TEST_F(Uncor, WatchStartsOnTheFirstLockedPassAndCountsSeconds) {
  begin(at_1500_3, 1);
  command("carrier off");
  passes(2);
  EXPECT_TRUE(shows(sig_inf_cell(6), "----"));
  EXPECT_LT(look_ftw(), 0) << "no lock: the watch stands";
  // The loop below stops right after the pass that found the lock, so the checks after it see that
  // very pass: the watch has started, but both cells still show dashes.
  command("carrier on");
  while (lk == 0) dsp_mong();
  EXPECT_TRUE(shows(sig_inf_cell(6), "----")) << "first locked pass";
  EXPECT_TRUE(shows(sig_inf_cell(7), "----"));
  EXPECT_EQ(active_ftw, 1);
  dsp_mong();
  EXPECT_TRUE(shows(sig_inf_cell(6), "0"));
  // Half a second past a whole one, so that neither the pass already run nor the length of the
  // last pass can tip the display to 1 or 3.
  const uint64_t until = platform::now_us() + 2'500'000;
  while (platform::now_us() < until) dsp_mong();
  EXPECT_TRUE(shows(sig_inf_cell(7), "2")) << "error-free seconds after 2.5 s";
  EXPECT_EQ(rig::count_of(trace_ops(), "BEEP"), 0);
  // Losing the lock stops the watch and blanks both cells.
  command("carrier off");
  passes(1);
  EXPECT_EQ(active_ftw, 0);
  EXPECT_TRUE(shows(sig_inf_cell(6), "----"));
  EXPECT_TRUE(shows(sig_inf_cell(7), "----"));
}

// Near the 3/4 quasi-error-free point: about one lost block per period.
const sim::Transponder marginal{1500.3, 21.096, 3, 4, 5.6};

// Runs passes until one counts blocks; the index of its BEEP (or -1).
int passes_until_counted(rig::Tool& t, std::vector<rig::Op>& ops) {
  // The trace is cleared before each pass, so on return ops holds the counting pass alone. The
  // bound of 400 passes turns a missing block into -1, which the callers assert on.
  for (int i = 0; i < 400; ++i) {
    t.bench->clear_trace();
    // Read before the pass, since the pass itself may start or restart the watch. A negative value
    // means the watch stood, and such a pass is not taken as a counting one.
    const double before = look_ftw();
    dsp_mong();
    ops = t.trace_ops();
    if (before >= 0 && std::find_if(ops.begin(), ops.end(), [](const rig::Op& o) { return o.text == "BEEP 880"; }) !=
                           ops.end())
      return i;
    // With the beep off there is no tone to look for. The pass is known by its silent wait
    // instead: at least 200 ms between its first and last operation, where a locked pass without a
    // count stays under 4 ms.
    if (uncor_beep == 0 && before >= 0 && ops.size() >= 2 && ops.back().t - ops.front().t >= 200'000) return i;
  }
  return -1;
}

TEST_F(Uncor, CountedBlocksBeepAndRestartTheSeconds) {
  begin(marginal, 1);
  std::vector<rig::Op> ops;
  ASSERT_GE(passes_until_counted(*this, ops), 0) << "no pass counted a block";
  auto on = std::find_if(ops.begin(), ops.end(), [](const rig::Op& o) { return o.text == "BEEP 880"; });
  auto off = std::find_if(on, ops.end(), [](const rig::Op& o) { return o.text == "BEEP 0"; });
  ASSERT_NE(off, ops.end());
  // 200 ms, then 30 waits of 10 ms that no key cut short.
  EXPECT_EQ(off->t - on->t, 500'000u);
  // shown_of gives an empty string when the cell shows none of the candidates, so here empty means
  // neither zero nor dashes: a real count.
  EXPECT_EQ(rig::shown_of(sig_inf_cell(6), {"0", "----"}), "") << "the count stands in the cell";
  EXPECT_NEAR(look_ftw(), 0, 1) << "seconds count again from 0";
}

TEST_F(Uncor, SilentWaitWithoutBeepAndAKeyCutsTheBeepShort) {
  begin(marginal, 0);
  std::vector<rig::Op> ops;
  ASSERT_GE(passes_until_counted(*this, ops), 0);
  EXPECT_EQ(rig::count_of(ops, "BEEP"), 0) << "beep off: the speaker stays silent";

  uncor_beep = 1;
  // The key is pushed before the passes start and stays pending through those that count nothing,
  // so it is already there when the tone begins.
  platform::push_keys_for_test(" ");
  std::vector<rig::Op> beeped;
  ASSERT_GE(passes_until_counted(*this, beeped), 0);
  auto on = std::find_if(beeped.begin(), beeped.end(), [](const rig::Op& o) { return o.text == "BEEP 880"; });
  auto off = std::find_if(on, beeped.end(), [](const rig::Op& o) { return o.text == "BEEP 0"; });
  ASSERT_NE(off, beeped.end());
  EXPECT_GE(off->t - on->t, 200'000u);
  // One 10 ms wait after the fixed 200 ms would already reach this bound, so not a single one may
  // run.
  EXPECT_LT(off->t - on->t, 210'000u) << "a pending key ends the tone after the first 200 ms";
  EXPECT_NE(platform::key_pending(), 0) << "the key is left for the menu";
}

TEST_F(Pass, BlockAverageChangesEveryFiftyPeriods) {
  start({at_1500_3});
  ber_mode = 2;
  while (lk == 0) dsp_mong();
  // The periods counted while waiting for the lock are thrown away, so that pass 1 below is the
  // first of a block of 50.
  clr_vber();
  t_ber = 0.0;
  std::vector<int> changed;
  // The number behind the cell is compared rather than its text, because two block means can
  // differ and still round to the same two digits.
  double shown = status_boards::sig_inf.p_double[5];
  // 120 passes cover two full blocks and 20 passes of a third, which must not change the value.
  for (int pass = 1; pass <= 120; ++pass) {
    dsp_mong();
    if (status_boards::sig_inf.p_double[5] != shown) {
      changed.push_back(pass);
      shown = status_boards::sig_inf.p_double[5];
      EXPECT_NEAR(shown, 2.5e-3, 0.3e-3) << "the mean of 50 periods";
    }
    if (pass < 50) {
      EXPECT_TRUE(shows(sig_inf_cell(5), "----")) << "pass " << pass;
    }
  }
  EXPECT_EQ(changed, (std::vector<int>{50, 100}));
}

TEST_F(Pass, MonitoringRunsUntilAKeyAndAfcEmptiesTheOffsetAverage) {
  start({{1500.1, 21.096, 3, 4, 9.0}});  // 100 kHz off: no correction needed
  passes(40);
  EXPECT_NE(off_ave.rd_max(), off_ave.rd_min()) << "without AFC the average holds many readings";

  afc_sw = 1;
  // At about 4.14 ms a pass, 100 ms give room for some 24 passes, hence the bound of 20 below.
  rig::KeyAt key(platform::now_us() + 100'000);
  bench->clear_trace();
  EXPECT_NE(mon_cmdg(), 0);
  EXPECT_GE(platform::now_us(), key.due);
  EXPECT_GT(rig::count_of(trace_ops(), "rd 1b 1"), 20) << "passes ran until the key";
  EXPECT_EQ(off_ave.rd_max(), off_ave.rd_min()) << "one reading since the average was emptied";
  EXPECT_EQ(rig::count_of(trace_ops(), "tu"), 0);
  EXPECT_EQ(platform::key_read(), ' ') << "the key is still there to read";
}

TEST_F(Pass, MonitoringWithAfcFollowsACarrierOffByMoreThan200kHz) {
  start({at_1500_3});
  passes(3);
  afc_sw = 1;
  rig::KeyAt key(platform::now_us() + 100'000);
  bench->clear_trace();
  EXPECT_NE(mon_cmdg(), 0);
  // One step of 125 kHz brings the 300 kHz down to 175 kHz, inside the 200 kHz limit, so a second
  // step must not follow.
  EXPECT_EQ(pll5659.show_offset(), 1) << "the monitor itself stepped the tuner toward the carrier";
  EXPECT_GT(rig::count_of(trace_ops(), "tu"), 0);
  EXPECT_LE(std::abs(get_offset()), 200000);
}

struct Afc : rig::Tool {
  // The control 2 bytes of the synthesizer messages in the trace.
  std::vector<std::string> pump_bytes() {
    std::vector<std::string> out;
    for (const auto& o : trace_ops())
      if (o.text.rfind("tu ", 0) == 0) out.push_back(o.text.substr(o.text.size() - 2));
    return out;
  }
  void begin(double carrier_mhz) {
    start({{carrier_mhz, 21.096, 3, 4, 9.0}});
    pll5659.cpc(2);  // 555 uA: control 2 = 0x80
    pll5659.send();
    for (int i = 0; i < 3; ++i) dsp_mong();
    // The message that set the pump current is dropped here, so pump_bytes() sees only what the
    // correction sends.
    bench->clear_trace();
  }
};

TEST_F(Afc, OffsetBelow200kHzDoesNothing) {
  begin(1500.15);
  EXPECT_EQ(afc_tune_5659(), 0);
  EXPECT_TRUE(pump_bytes().empty());
  EXPECT_EQ(pll5659.show_offset(), 0);
}

TEST_F(Afc, StepsTowardTheCarrierWithTheSmallestPumpCurrent) {
  struct Case { double carrier_mhz; int steps; double rx_mhz; };
  // Steps are 125 kHz and end once the offset is within 200 kHz: 300 becomes 175 after one step;
  // -500 goes through -375 and -250 to -125 after three.
  const Case cases[] = {{1500.3, 1, 1500.125}, {1499.5, -3, 1499.625}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.carrier_mhz);
    begin(c.carrier_mhz);
    EXPECT_EQ(afc_tune_5659(), 0);
    EXPECT_EQ(pll5659.show_offset(), c.steps);
    EXPECT_DOUBLE_EQ(pll5659.rd_rxfrq(), c.rx_mhz * 1e6);
    // Pump 0 for the steps, the remembered 555 uA afterwards.
    std::vector<std::string> want(1 + std::abs(c.steps), "00");
    // One message sets the pump to 0, each step sends another, and the last restores the current:
    // a single step gives 00, 00, 80.
    want.push_back("80");
    EXPECT_EQ(pump_bytes(), want);
    EXPECT_LE(std::abs(get_offset()), 200000);
    EXPECT_TRUE(shows(sig_inf_cell(0), rig::numbers(c.rx_mhz, c.rx_mhz, 3)[0]));
  }
}

TEST_F(Afc, FarOffStopsAfter26Steps) {
  begin(1504.5);
  EXPECT_EQ(afc_tune_5659(), 1);
  // 26 steps of 125 kHz are 3.25 MHz, which leaves the tuner 1.25 MHz short of the carrier. The 28
  // messages are these steps plus one to lower the pump and one to restore it.
  EXPECT_EQ(pll5659.show_offset(), 26);
  EXPECT_EQ(pump_bytes().size(), 28u);
  EXPECT_EQ(pump_bytes().back(), "80");
  EXPECT_DOUBLE_EQ(pll5659.rd_rxfrq(), 1503.25e6);
  EXPECT_TRUE(shows(sig_inf_cell(0), "1503.250"));
  bench->clear_trace();
  // The result is 0 although the carrier is still far off, so 0 does not mean that it was reached.
  EXPECT_EQ(afc_tune_5659(), 0) << "later runs return at once";
  EXPECT_TRUE(pump_bytes().empty());
}

TEST_F(Afc, AKeyEndsTheCorrection) {
  // Being 1 MHz off would take seven steps. The waiting key lets the first one finish and ends the
  // run there, with the pump current still restored.
  begin(1501.0);
  platform::push_keys_for_test(" ");
  EXPECT_EQ(afc_tune_5659(), -1);
  EXPECT_EQ(pll5659.show_offset(), 1);
  EXPECT_EQ(pump_bytes(), (std::vector<std::string>{"00", "00", "80"}));
}

TEST_F(Afc, Sp5055NeverMovesTheTuner) {
  begin(1500.5);
  pll_type = 0;
  afc_tune();
  EXPECT_TRUE(trace_ops().empty()) << "no bus traffic at all";
  EXPECT_EQ(pll5659.show_offset(), 0);
  // No new begin(): the same tuner and carrier are used again, so only the synthesizer type makes
  // the difference. 500 kHz takes three steps, to 125 kHz.
  pll_type = 1;
  afc_tune();
  EXPECT_EQ(pll5659.show_offset(), 3) << "the same carrier is followed with the SP5659";
}

}  // namespace
