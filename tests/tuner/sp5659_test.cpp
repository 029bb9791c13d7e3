// The SP5659 driver on its default transfers against a simulated SP5659 on
// the main bus.
#include <gtest/gtest.h>

#include "platform/runtime/clock.h"
#include "tuner/sp5659.h"
#include "tuner_bench.h"

namespace {

// Checks how the SP5659 driver turns a frequency, prescaler, reference ratio, charge pump, port
// bits and mode into its five-byte message, and how it reports failures. Settings are stored in
// the current row and reach the chip with the next send, so tests set them first and then compare
// trace() and the model from chip() with the driver's own values. The 17-bit divider is split:
// bits 0 to 14 fill two bytes and bits 15 and 16 sit in control byte 4. Fine steps therefore send
// the whole message, with the lock-up wait and status read each time.
class Sp5659 : public TunerBench {
 protected:
  void SetUp() override {
    build(Chip::Sp5659);
    drv = std::make_unique<sp5659>(0xC2, 4e6, 0.0, record_code);
  }
  // The cast to a reference throws if the bench was built with another chip, so a wrong setup
  // fails at once.
  sim::Sp5659Model& chip() { return dynamic_cast<sim::Sp5659Model&>(synth()); }
  std::unique_ptr<sp5659> drv;
};

TEST_F(Sp5659, ConstructionSetsTheRowsForThisChipAndSendsNothing) {
  for (int n = 0; n <= 25; ++n) {
    EXPECT_EQ(drv->dbs_ch[n].psc_div, 2);
    EXPECT_EQ(drv->dbs_ch[n].ref_div, 64);
    EXPECT_EQ(drv->dbs_ch[n].charge_pump, 0);
  }
  EXPECT_EQ(drv->op_mode(), 0);
  EXPECT_EQ(drv->show_lkup_wait(), 200);
  EXPECT_EQ(drv->show_stepf(), 125e3);
  EXPECT_EQ(drv->prog_div.long_data, 7600u);
  // 0x95 is the marker bit 0x80, 0x10 for prescaler 2 and reference code 5 for ratio 64.
  EXPECT_EQ(drv->get_byte4(), 0x95);
  EXPECT_EQ(drv->get_byte5(), 0x00);
  EXPECT_EQ(drv->chk_chtab(0), 0);
  EXPECT_TRUE(trace().empty());
}

TEST_F(Sp5659, ProgrammingBytesForEachPrescalerAndReference) {
  struct Case { double f; int psc; int ref; uint32_t n; std::vector<unsigned> bytes; };
  // In the second row the step is 4 MHz / 320 = 12.5 kHz, so N is 76000 = 0x128E0: the low 15 bits
  // give 28 E0, and bit 16 adds 0x20 to byte 4, 0x80 + 0x20 + 0x0F = 0xAF. In the third, 40000 =
  // 0x9C40 has bit 15 set, which leaves 1C 40 and adds 0x40 to byte 4.
  const Case cases[] = {
      {950e6, 2, 64, 7600, {0x1D, 0xB0, 0x95, 0x00}},
      {950e6, 1, 320, 76000, {0x28, 0xE0, 0xAF, 0x00}},
      {2000e6, 1, 80, 40000, {0x1C, 0x40, 0xCD, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    // This first call is needed just to select row 0; without it the settings would go to the
    // current channel's row and the second direct() would not use them.
    drv->direct(c.f);  // row 0 is the row the settings apply to
    ASSERT_EQ(drv->psc_div(c.psc), 0);
    ASSERT_EQ(drv->ref_div(c.ref), 0);
    clear();
    EXPECT_EQ(drv->direct(c.f), 0);
    EXPECT_EQ(drv->prog_div.long_data, c.n);
    std::vector<unsigned> msg{0xC2};
    msg.insert(msg.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(trace(), (std::vector<std::string>{acked(msg), status_read(0x40)}));
    EXPECT_EQ(codes(), std::vector<int>{0});
    EXPECT_EQ(chip().divider(), c.n);
    EXPECT_EQ(chip().prescaler(), c.psc);
    EXPECT_EQ(chip().ref_ratio(), c.ref);
    EXPECT_DOUBLE_EQ(chip().lo_hz(), c.f);
    EXPECT_DOUBLE_EQ(drv->rd_rxfrq(), c.f);
  }
}

TEST_F(Sp5659, DividerRoundsHalfUp) {
  struct Case { double f; uint32_t n; double back; };
  // 1500.0625 MHz is 12000.5 steps and goes up; 1500.06 MHz is 12000.48 and goes down.
  for (const Case c : {Case{1500.0625e6, 12001, 1500.125e6}, Case{1500.06e6, 12000, 1500e6},
                       Case{1234.56e6, 9876, 1234.5e6}}) {
    SCOPED_TRACE(c.f);
    EXPECT_EQ(drv->direct(c.f), 0);
    EXPECT_EQ(drv->prog_div.long_data, c.n);
    EXPECT_DOUBLE_EQ(drv->rd_rxfrq(), c.back);
    EXPECT_DOUBLE_EQ(chip().lo_hz(), c.back);
  }
}

TEST_F(Sp5659, ReferenceRatioCodes) {
  const int ratios[] = {2, 4, 8, 16, 32, 64, 128, 256, 5, 10, 20, 40, 80, 160, 320};
  // Code 8 is left out because no ratio maps to it.
  const int codes_[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(sp5659::get_5659refdiv(ratios[i]), codes_[i]) << ratios[i];
  for (int bad : {0, -1, 1, 3, 24, 512, 640}) EXPECT_EQ(sp5659::get_5659refdiv(bad), -1) << bad;

  EXPECT_EQ(drv->ref_div(24), 1);
  EXPECT_EQ(drv->ref_div(), 64);
  EXPECT_EQ(drv->ref_div(5), 0);
  EXPECT_EQ(drv->get_byte4() & 0x0F, 9);
  EXPECT_EQ(drv->show_stepf(), 2 * 4e6 / 5);
  // Code 0 is a valid result, so an unsupported ratio has to be recognised by -1 and not by zero.
  EXPECT_EQ(drv->ref_div(2), 0) << "the ratio of code 0";
  EXPECT_EQ(drv->ref_div(), 2);
  EXPECT_EQ(drv->get_byte4() & 0x0F, 0);
  EXPECT_TRUE(trace().empty());  // settings reach the chip with the next send
}

TEST_F(Sp5659, PrescalerOneHalvesTheStep) {
  EXPECT_EQ(drv->psc_div(3), 1);
  EXPECT_EQ(drv->psc_div(0), 1);
  EXPECT_EQ(drv->psc_div(), 2);
  EXPECT_EQ(drv->psc_div(1), 0);
  // The step is the prescaler times 4 MHz over 64, so 62.5 kHz here, and the divider for 950 MHz
  // doubles from 7600 to 15200.
  EXPECT_EQ(drv->show_stepf(), 62.5e3);
  EXPECT_EQ(drv->prog_div.long_data, 15200u);
  EXPECT_EQ(drv->get_byte4() & 0x10, 0);
}

TEST_F(Sp5659, ControlTwoFromChargePumpPortBitsAndMode) {
  drv->cpc(3);
  for (int bit = 0; bit < 4; ++bit) drv->port_bit(bit, 1);
  // Charge pump 3 fills the top two bits, 0xC0, and the four port bits the low nibble, 0x0F.
  EXPECT_EQ(drv->get_byte5(), 0xCF);
  drv->cpc(4);
  drv->cpc(-1);
  EXPECT_EQ(drv->cpc(), 3);
  for (int bit = 0; bit < 4; ++bit) drv->port_bit(bit, bit == 0 || bit == 2);
  // b = 0xC5
  const int want[] = {0xC5, 0xD4, 0xD5, 0xD6, 0xD7, 0xD5, 0xE5, 0xF5};
  for (int mode = 0; mode < 8; ++mode) {
    drv->op_mode(mode);
    EXPECT_EQ(drv->get_byte5(), want[mode]) << mode;
  }
  // An out-of-range mode is ignored and the last valid one stays.
  drv->op_mode(8);
  EXPECT_EQ(drv->op_mode(), 7);
  drv->op_mode(0);
  clear();
  drv->send();
  EXPECT_EQ(trace().front(), acked({0xC2, 0x1D, 0xB0, 0x95, 0xC5}));
  EXPECT_EQ(chip().charge_pump(), 3);
  EXPECT_EQ(chip().control2(), 0xC5);
}

TEST_F(Sp5659, FineStepsCarryIntoTheHighDividerBits) {
  drv->prog_div.long_data = 0x7FFF;
  EXPECT_EQ(drv->step_inc(), 1);
  EXPECT_EQ(drv->get_byte4(), 0xD5);  // bit 15 in control 1 bit 6
  EXPECT_EQ(drv->show_byte_data(2), 0x00);
  drv->prog_div.long_data = 0xFFFF;
  clear();
  // The offset counts steps and does not follow the divider written by hand above, so this second
  // step returns 2.
  EXPECT_EQ(drv->step_inc(), 2);
  EXPECT_EQ(drv->prog_div.long_data, 0x10000u);
  EXPECT_EQ(drv->get_byte4(), 0xB5);  // bit 16 in control 1 bit 5, bit 15 clear
  EXPECT_EQ(trace().front(), acked({0xC2, 0x00, 0x00, 0xB5, 0x00}));
  EXPECT_EQ(chip().divider(), 0x10000u);
  EXPECT_EQ(codes(), std::vector<int>{5});  // 8192 MHz: the loop cannot lock
  EXPECT_EQ(drv->step_dec(), 1);
  EXPECT_EQ(drv->prog_div.long_data, 0xFFFFu);
}

TEST_F(Sp5659, FineStepsSendTheWholeMessageAndClearReturns) {
  drv->direct(1500e6);  // N 12000
  clear();
  EXPECT_EQ(drv->step_dec(), -1);
  EXPECT_EQ(drv->step_dec(), -2);
  EXPECT_EQ(drv->show_offset(), -2);
  EXPECT_DOUBLE_EQ(drv->rd_rxfrq(), 1500e6 - 250e3);
  EXPECT_EQ(trace()[0], acked({0xC2, 0x2E, 0xDF, 0x95, 0x00}));
  // Index 1 is the status read of the first step, so the second step's message is at index 2.
  EXPECT_EQ(trace()[2], acked({0xC2, 0x2E, 0xDE, 0x95, 0x00}));
  EXPECT_EQ(codes(), (std::vector<int>{0, 0}));
  drv->clr_step();
  EXPECT_EQ(drv->prog_div.long_data, 12000u);
  EXPECT_EQ(drv->show_offset(), 0);
  EXPECT_DOUBLE_EQ(chip().lo_hz(), 1500e6);
}

TEST_F(Sp5659, ReceiveFrequencyIsTheMagnitudeAfterTheIntermediateFrequency) {
  drv->direct(1000e6);
  drv->if_frq(1200e6);
  // if_frq() does not recompute the divider, so the oscillator stays at 1000 MHz; 1000 - 1200 =
  // -200 MHz is returned without its sign.
  EXPECT_DOUBLE_EQ(drv->rd_rxfrq(), 200e6);
}

TEST_F(Sp5659, DividerOverflowKeepsThePreviousDivider) {
  drv->direct(1500e6);
  drv->psc_div(1);
  drv->ref_div(320);  // 12.5 kHz: 1638.4 MHz is the last that fits
  ASSERT_EQ(drv->prog_div.long_data, 120000u);
  codes().clear();
  // 1700 MHz at 12.5 kHz needs N 136000, above the 17-bit limit of 131071. The result is still 0,
  // because the old divider is sent and locks; only code 4 tells that the frequency was not
  // reached.
  EXPECT_EQ(drv->direct(1700e6), 0);
  EXPECT_EQ(codes(), (std::vector<int>{4, 0}));
  EXPECT_EQ(drv->prog_div.long_data, 120000u);
  EXPECT_DOUBLE_EQ(chip().lo_hz(), 1500e6);
}

TEST_F(Sp5659, RowWithoutAStepIsRefusedLikeAnOverflow) {
  drv->ch_no(2);  // 1000 MHz, N 8000
  // Both rows lose the ratio first, then row 4 gets it back and loses the prescaler instead, so
  // each zero factor is tested alone. The step divides by the ratio and the divider by the step,
  // so either zero has to be caught before the calculation.
  for (int n : {3, 4}) drv->dbs_ch[n].ref_div = 0;
  drv->dbs_ch[4].ref_div = 64;
  drv->dbs_ch[4].psc_div = 0;
  for (int n : {3, 4}) {
    SCOPED_TRACE(n);
    codes().clear();
    EXPECT_EQ(drv->ch_no(n), 0);
    // The old divider goes out with the row's control byte, which the loop
    // cannot lock with.
    EXPECT_EQ(codes(), (std::vector<int>{4, 5}));
    // The step of the last usable row is kept together with its divider, so rd_rxfrq() still gives
    // the frequency that belongs to them.
    EXPECT_EQ(drv->show_stepf(), 125e3);
    EXPECT_EQ(drv->prog_div.long_data, 8000u);
    EXPECT_DOUBLE_EQ(drv->rd_rxfrq(), 1000e6);
  }
}

TEST_F(Sp5659, UpDownAndChannelNumbersFollowTheSameRules) {
  drv->ch_no(7);
  drv->direct(1111e6);
  drv->down();
  EXPECT_EQ(drv->ch_idx, 6);
  drv->ch_no(1);
  drv->down();
  EXPECT_EQ(drv->ch_idx, 25);
  drv->up();
  EXPECT_EQ(drv->ch_idx, 1);
  clear();
  EXPECT_EQ(drv->ch_no(26), 1);
  EXPECT_EQ(drv->ch_no(0), 1);
  EXPECT_EQ(drv->direct(2150.001e6), 1);
  EXPECT_EQ(codes(), (std::vector<int>{3, 3, 4}));
  EXPECT_TRUE(trace().empty());
}

TEST_F(Sp5659, LockUpWaitIsSpentOnTheClockAndNoLockReportsFive) {
  sim_cmd("lock off");
  drv->set_lkup_wait(350);
  const uint64_t t0 = platform::now_us();
  EXPECT_EQ(drv->send(), 1);
  EXPECT_GE(platform::now_us() - t0, 350'000u);
  // The upper bound leaves 50 ms for bus traffic and shows that the new wait replaces the default
  // 200 ms instead of adding to it.
  EXPECT_LT(platform::now_us() - t0, 400'000u);
  EXPECT_EQ(codes(), std::vector<int>{5});
  EXPECT_EQ(unlock_error, 1);
}

TEST_F(Sp5659, TableCheckReportsAndOptionallyRepairsSettings) {
  drv->dbs_ch[3].ref_div = 24;
  drv->dbs_ch[3].charge_pump = 5;
  // 16 is the SP5055's prescaler and not valid here; the other two settings in row 8 are valid, so
  // the repair must work per setting and not reset the whole row.
  drv->dbs_ch[8].psc_div = 16;
  drv->dbs_ch[8].charge_pump = 3;
  drv->dbs_ch[8].ref_div = 5;
  EXPECT_EQ(drv->chk_chtab(0), 1);
  EXPECT_EQ(drv->dbs_ch[3].ref_div, 24);
  EXPECT_EQ(drv->chk_chtab(1), 1);
  EXPECT_EQ(drv->dbs_ch[3].ref_div, 64);
  EXPECT_EQ(drv->dbs_ch[3].charge_pump, 0);
  EXPECT_EQ(drv->dbs_ch[8].psc_div, 2);
  EXPECT_EQ(drv->dbs_ch[8].charge_pump, 3);  // valid values stay
  EXPECT_EQ(drv->dbs_ch[8].ref_div, 5);
  EXPECT_EQ(drv->chk_chtab(0), 0);
}

TEST_F(Sp5659, ByteDataNumbersOneToFive) {
  drv->cpc(2);
  // Charge pump 2 in the top two bits gives 0x80 for byte 5; numbers outside 1 to 5 return -1.
  const int want[] = {-1, 0xC2, 0x1D, 0xB0, 0x95, 0x80, -1};
  for (int n = 0; n <= 6; ++n) EXPECT_EQ(drv->show_byte_data(n), want[n]) << n;
}

int hook_calls;
int hooked_send() {
  ++hook_calls;
  return 0;
}
int hooked_read(unsigned char* b) {
  ++hook_calls;
  *b = 0x44;  // lock bit set
  return 0;
}

TEST_F(Sp5659, HooksReplaceTheDefaultTransfersUntilCleared) {
  drv->set_u_send(hooked_send);
  drv->set_u_rd(hooked_read);
  clear();
  EXPECT_EQ(drv->send(), 0);
  EXPECT_EQ(drv->rd_s(), 0x44);
  EXPECT_EQ(drv->is_lock(), 1);
  // One call each for send(), rd_s() and is_lock(): with a send hook, send() does not read the
  // status itself, while is_lock() reads afresh each time.
  EXPECT_EQ(hook_calls, 3);
  EXPECT_TRUE(trace().empty()) << "nothing of the default transfers on the bus";

  drv->clr_u_send();
  drv->clr_u_rd();
  hook_calls = 0;
  clear();
  EXPECT_EQ(drv->send(), 0);
  EXPECT_EQ(drv->rd_s(), drv->rd_dat);
  EXPECT_EQ(hook_calls, 0);
  EXPECT_FALSE(trace().empty()) << "the default transfers again";
}

}  // namespace
