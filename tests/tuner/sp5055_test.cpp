// The SP5055 driver against a simulated SP5055 on the main bus.
#include <gtest/gtest.h>

#include "platform/runtime/clock.h"
#include "tuner/sp5055.h"
#include "tuner_bench.h"

namespace {

// Checks the SP5055 driver from three sides: the messages in trace(), the codes its error handler
// recorded in codes(), and the state of the simulated chip in synth(). SetUp() builds the chip
// first and then a fresh driver, so each test starts from default rows at channel 1. Code 0 is
// success, 1 a missing acknowledge, 2 a bus failure, 3 a bad channel number, 4 a frequency or
// divider out of range and 5 no lock. Tests call clear() between setting up and acting, so that
// only the traffic and codes of the step under test remain.
class Sp5055 : public TunerBench {
 protected:
  void SetUp() override {
    build(Chip::Sp5055);
    drv = std::make_unique<sp5055>(0xC2, 4e6, 0.0, record_code);
  }
  std::unique_ptr<sp5055> drv;
};

TEST_F(Sp5055, ConstructionSetsTheRowsForThisChipAndSendsNothing) {
  EXPECT_EQ(drv->show_max_ch(), 25);
  // Row 0 belongs to direct mode and rows 1 to 25 are the channels, so the loop covers 26 rows.
  for (int n = 0; n <= 25; ++n) {
    EXPECT_EQ(drv->dbs_ch[n].psc_div, 16);
    EXPECT_EQ(drv->dbs_ch[n].ref_div, 512);
    EXPECT_EQ(drv->dbs_ch[n].charge_pump, 0);
  }
  EXPECT_EQ(drv->show_lkup_wait(), 200);
  // Prescaler 16 times 4 MHz over 512 gives 125 kHz, and 950 MHz over that gives the 7600 below.
  EXPECT_EQ(drv->show_stepf(), 125e3);
  EXPECT_EQ(drv->prog_div.int_data, 7600);  // channel 1, 950 MHz
  EXPECT_EQ(drv->show_offset(), 0);
  EXPECT_EQ(drv->chk_chtab(0), 0);
  EXPECT_TRUE(trace().empty());
  EXPECT_TRUE(codes().empty());
}

TEST_F(Sp5055, DirectSendsTheFiveBytesWaitsAndReadsLock) {
  const uint64_t t0 = platform::now_us();
  EXPECT_EQ(drv->direct(950e6), 0);
  EXPECT_EQ(trace(), (std::vector<std::string>{acked({0xC2, 0x1D, 0xB0, 0x8E, 0x00}), status_read(0x40)}));
  EXPECT_GE(platform::now_us() - t0, 200'000u);
  EXPECT_EQ(codes(), std::vector<int>{0});
  EXPECT_EQ(drv->rd_dat, 0x40);
  EXPECT_EQ(drv->ch_idx, 0);
  EXPECT_EQ(drv->dir_frq, 950e6);
  EXPECT_EQ(synth().lo_hz(), 950e6);
  EXPECT_EQ(synth().divider(), 7600u);
}

TEST_F(Sp5055, DividerRoundsHalfUpAndReadsBackTheProgrammedFrequency) {
  struct Case { double f; uint16_t n; double back; };
  // 1500.0625 MHz is exactly 12000.5 steps and goes up to 12001, which reads back as 1500.125 MHz.
  // 1234.56 MHz is 9876.48 steps and goes down to 9876, or 1234.5 MHz.
  const Case cases[] = {
      {950e6, 7600, 950e6}, {2150e6, 17200, 2150e6}, {1500.0625e6, 12001, 1500.125e6}, {1234.56e6, 9876, 1234.5e6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    EXPECT_EQ(drv->direct(c.f), 0);
    EXPECT_EQ(drv->prog_div.int_data, c.n);
    EXPECT_EQ(drv->show_byte_data(2), c.n >> 8);
    EXPECT_EQ(drv->show_byte_data(3), c.n & 0xFF);
    EXPECT_DOUBLE_EQ(drv->rd_rxfrq(), c.back);
  }
}

TEST_F(Sp5055, DirectOutsideTheBandIsRefusedBeforeAnyTraffic) {
  drv->ch_no(3);
  clear();
  for (double f : {949.999e6, 2150.001e6, 0.0, -1500e6}) {
    SCOPED_TRACE(f);
    codes().clear();
    EXPECT_EQ(drv->direct(f), 1);
    EXPECT_EQ(codes(), std::vector<int>{4});
    // A refused frequency does not switch to direct mode: the channel and row 0 keep their values.
    // dir_frq is the exception and holds the refused value.
    EXPECT_EQ(drv->ch_idx, 3);
    EXPECT_EQ(drv->dbs_ch[0].rx_f, 1500e6);
    EXPECT_EQ(drv->dir_frq, f);
  }
  EXPECT_TRUE(trace().empty());
}

TEST_F(Sp5055, DirectModeRemembersTheChannelItLeft) {
  struct Case { bool step_up; int lands_on; };
  for (const Case c : {Case{true, 8}, Case{false, 6}}) {
    drv->ch_no(7);
    drv->direct(1200e6);
    EXPECT_EQ(drv->ch_idx, 0);
    EXPECT_EQ(drv->ch_idx_bak, 7);
    // ch_idx is already 0 here; saving it again would overwrite the 7 that up() and down() count
    // from.
    drv->direct(1300e6);  // already direct: the channel stays remembered
    EXPECT_EQ(drv->ch_idx_bak, 7);
    c.step_up ? drv->up() : drv->down();
    EXPECT_EQ(drv->ch_idx, c.lands_on);
    EXPECT_EQ(synth().lo_hz(), drv->rd_ch_f());
  }
}

TEST_F(Sp5055, UpAndDownWrapAround) {
  drv->ch_no(25);
  drv->up();
  // Wrapping goes from 25 to 1 and back, skipping row 0, which is not a channel.
  EXPECT_EQ(drv->ch_idx, 1);
  EXPECT_EQ(synth().lo_hz(), 950e6);
  drv->down();
  EXPECT_EQ(drv->ch_idx, 25);
  EXPECT_EQ(synth().lo_hz(), 2150e6);
}

TEST_F(Sp5055, ChannelNumberOutOfRangeChangesNothing) {
  drv->ch_no(4);
  drv->step_inc();
  clear();
  for (int n : {0, 26}) {
    EXPECT_EQ(drv->ch_no(n), 1);
    EXPECT_EQ(drv->ch_idx, 4);
  }
  EXPECT_EQ(codes(), (std::vector<int>{3, 3}));
  // The step taken before the refused calls no longer counts: the offset is cleared even when the
  // channel number is rejected, while ch_idx stays.
  EXPECT_EQ(drv->show_offset(), 0);
  EXPECT_TRUE(trace().empty());
  EXPECT_EQ(drv->ch_no(5), 0);
  EXPECT_EQ(synth().lo_hz(), 1150e6);
}

TEST_F(Sp5055, ControlByteCarriesOnlyChargePumpOne) {
  drv->cpc(1);
  EXPECT_EQ(drv->get_byte4(), 0xCE);
  drv->cpc(2);  // not a setting of this chip
  EXPECT_EQ(drv->cpc(), 1);
  for (int cp : {0, 2, 3, -1}) {
    // Writing the row directly bypasses the check in cpc(), so get_byte4() must itself treat
    // values other than 1 as 0. Charge pump 1 adds 0x40: 0x8E becomes 0xCE.
    drv->dbs_ch[drv->ch_idx].charge_pump = cp;
    EXPECT_EQ(drv->get_byte4(), 0x8E) << cp;
  }
}

TEST_F(Sp5055, PortBitsGoOutAsTheLastByte) {
  drv->port_bit(0, 1);
  drv->port_bit(3, 1);
  drv->port_bit(9, 1);
  EXPECT_EQ(drv->port_bit(3), 1);
  EXPECT_EQ(drv->port_bit(2), 0);
  // Bits 0, 3 and 9 make 0x001 + 0x008 + 0x200 = 0x209. The port word is wider than the byte sent,
  // so the message below carries just its low byte: 0x208 goes out as 0x08.
  EXPECT_EQ(drv->show_byte_data(5), 0x209);
  drv->port_bit(0, 0);
  EXPECT_EQ(drv->port_bit(0), 0);
  drv->port_bit(16, 1);  // beyond the port word: ignored
  drv->port_bit(-1, 1);
  EXPECT_EQ(drv->show_byte_data(5), 0x208);
  EXPECT_EQ(drv->port_bit(-1), 0);
  drv->cpc(1);
  drv->send();
  EXPECT_EQ(trace().front(), acked({0xC2, 0x1D, 0xB0, 0xCE, 0x08}));
  EXPECT_EQ(dynamic_cast<sim::Sp5055Model&>(synth()).port(), 0x08);
  EXPECT_EQ(dynamic_cast<sim::Sp5055Model&>(synth()).charge_pump(), 1);
  for (int n : {0, 6, -1}) EXPECT_EQ(drv->show_byte_data(n), -1);
  EXPECT_EQ(drv->show_byte_data(1), 0xC2);
  EXPECT_EQ(drv->show_byte_data(4), 0xCE);
}

TEST_F(Sp5055, DividerOverflowKeepsTheLastDividerWithTheNewRowsControl) {
  drv->ch_no(1);
  drv->dbs_ch[2].charge_pump = 1;
  drv->dbs_ch[2].port_bits = 0x0F;
  drv->if_frq(3200e6);  // 4150 MHz needs N 33200
  clear();
  // Channel 2 is 1000 MHz, so with the 3200 MHz offset it needs 4200 MHz / 125 kHz = 33600, above
  // the 15-bit limit of 32767. The call still returns 0: code 4 reports the overflow, and code 0
  // the send that follows with the old N 7600.
  EXPECT_EQ(drv->ch_no(2), 0);
  EXPECT_EQ(codes(), (std::vector<int>{4, 0}));
  EXPECT_EQ(trace().front(), acked({0xC2, 0x1D, 0xB0, 0xCE, 0x0F}));
}

TEST_F(Sp5055, FineStepsSendTheDividerAloneAndClearReturns) {
  drv->direct(1000e6);  // N 8000 = 0x1F40
  clear();
  EXPECT_EQ(drv->step_inc(), 1);
  EXPECT_EQ(drv->step_inc(), 2);
  EXPECT_EQ(drv->step_dec(), 1);
  // A fine step sends the two divider bytes without control or port byte, and no status read
  // follows, so code 0 here says nothing about lock.
  EXPECT_EQ(trace(), (std::vector<std::string>{acked({0xC2, 0x1F, 0x41}), acked({0xC2, 0x1F, 0x42}),
                                               acked({0xC2, 0x1F, 0x41})}));
  EXPECT_EQ(codes(), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(synth().lo_hz(), 1000.125e6);
  clear();
  drv->clr_step();
  EXPECT_EQ(drv->show_offset(), 0);
  EXPECT_EQ(drv->prog_div.int_data, 8000);
  // Unlike a single step, clearing the offset sends the full message.
  EXPECT_EQ(trace().front(), acked({0xC2, 0x1F, 0x40, 0x8E, 0x00}));
  drv->step_inc();
  drv->ch_no(2);
  EXPECT_EQ(drv->show_offset(), 0);
}

TEST_F(Sp5055, ControlMessageAndCheckedAndUncheckedFullMessages) {
  drv->port_bit(7, 1);
  EXPECT_EQ(drv->send_cpio(), 0);
  EXPECT_EQ(trace().back(), acked({0xC2, 0x8E, 0x80}));
  sim_cmd("tuner off");
  clear();
  // txall_rdack() stops at the first missing acknowledge and returns 1, while txall_igack() clocks
  // out all five bytes and returns 0. Neither calls the handler, so the single code 1 below comes
  // from send_pdiv().
  EXPECT_EQ(drv->txall_rdack(), 1);
  EXPECT_EQ(drv->txall_igack(), 0);
  EXPECT_EQ(drv->send_pdiv(), 1);
  EXPECT_EQ(trace(), (std::vector<std::string>{"S c2- P", "S c2- 1d- b0- 8e- 80- P", "S c2- P"}));
  EXPECT_EQ(codes(), std::vector<int>{1});
}

TEST_F(Sp5055, FailuresReachTheHandlerAndItsFlags) {
  sim_cmd("tuner off");
  EXPECT_EQ(drv->send(), 1);
  EXPECT_EQ(tu_no_ack, 1);
  EXPECT_EQ(trace(), std::vector<std::string>{"S c2- P"});  // no lock-up wait, no status read
  sim_cmd("tuner on");
  sim_cmd("lock off");
  clear();
  const uint64_t t0 = platform::now_us();
  EXPECT_EQ(drv->send(), 1);
  EXPECT_GE(platform::now_us() - t0, 200'000u);
  EXPECT_EQ(codes(), std::vector<int>{5});
  EXPECT_EQ(unlock_error, 1);
  EXPECT_EQ(tu_no_ack, 1);  // 5 is not an acknowledge
  EXPECT_EQ(trace().back(), status_read(0x00));
  sim_cmd("lock on");
  EXPECT_EQ(drv->send(), 0);
  // A successful send resets all three flags, including the tu_no_ack left from the first failure.
  EXPECT_EQ(tu_no_ack + unlock_error + iic_error, 0);
  sim_cmd("bus sda-low");
  clear();
  EXPECT_EQ(drv->send(), 1);
  EXPECT_EQ(codes(), std::vector<int>{2});
  EXPECT_EQ(iic_error, 1);
}

TEST_F(Sp5055, FailedStatusReadKeepsThePreviousByte) {
  drv->direct(950e6);
  ASSERT_EQ(drv->rd_dat, 0x40);
  sim_cmd("bus scl-low");
  clear();
  // On failure rd_s() returns 0, not the stored byte, so its result cannot be told from a real
  // status of 0x00; the last good byte stays in rd_dat.
  EXPECT_EQ(drv->rd_s(), 0);
  EXPECT_EQ(drv->rd_dat, 0x40);
  EXPECT_EQ(drv->is_lock(), 1);  // answers from the previous reading
  // is_lock() makes its own status read, so the handler hears of the failure a second time.
  EXPECT_EQ(codes(), (std::vector<int>{2, 2}));
}

int hook_result;
int hook_calls;
int fake_send() {
  ++hook_calls;
  return hook_result;
}
// Writes the byte even when it returns a failure, so a test can tell whether the driver discards
// it.
int fake_read(unsigned char* b) {
  ++hook_calls;
  *b = 0x44;
  return hook_result;
}

TEST_F(Sp5055, HooksReplaceTheDefaultTransfers) {
  struct Case { int result; int code; int ret; };
  drv->set_u_send(fake_send);
  drv->set_u_pdiv(fake_send);
  drv->set_u_cpio(fake_send);
  // A hook's 1, 2 and 5 are passed on as failure codes; other values, here 3 and -7, count as
  // success and reach the handler as 0.
  for (const Case c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 2, 1}, Case{5, 5, 1}, Case{3, 0, 0}, Case{-7, 0, 0}}) {
    SCOPED_TRACE(c.result);
    hook_result = c.result;
    for (int (sp5055::*op)() : {&sp5055::send, &sp5055::send_pdiv, &sp5055::send_cpio}) {
      codes().clear();
      EXPECT_EQ((drv.get()->*op)(), c.ret);
      EXPECT_EQ(codes(), std::vector<int>{c.code});
    }
  }
  // Six cases times three operations. The empty trace shows that a send hook also replaces the
  // lock-up wait's status read, so the hook has to do its own.
  EXPECT_EQ(hook_calls, 18);
  EXPECT_TRUE(trace().empty());

  drv->set_u_rd(fake_read);
  hook_result = 0;
  EXPECT_EQ(drv->rd_s(), 0x44);
  EXPECT_EQ(drv->is_lock(), 1);
  drv->rd_dat = 0x11;
  hook_result = 2;
  codes().clear();
  // The hook stored 0x44 in the buffer it was given, yet rd_dat keeps 0x11: the driver takes over
  // the byte only after a successful read.
  EXPECT_EQ(drv->rd_s(), 0);
  EXPECT_EQ(drv->rd_dat, 0x11);
  EXPECT_EQ(codes(), std::vector<int>{2});

  drv->clr_u_send();
  drv->clr_u_pdiv();
  drv->clr_u_cpio();
  drv->clr_u_rd();
  EXPECT_EQ(drv->send_func, fake_send);  // kept, just not used
  hook_calls = 0;
  EXPECT_EQ(drv->send(), 0);
  EXPECT_EQ(hook_calls, 0);
  EXPECT_EQ(trace().back(), status_read(0x40));
  // A hook installed as null falls back to the default transfer.
  drv->set_u_send(nullptr);
  clear();
  EXPECT_EQ(drv->send(), 0);
  EXPECT_EQ(trace().back(), status_read(0x40));
}

TEST_F(Sp5055, TableCheckReportsAndOptionallyRepairsSettings) {
  for (int n = 0; n <= 25; ++n) drv->dbs_ch[n].psc_div = 2;
  drv->dbs_ch[4].charge_pump = 5;
  drv->dbs_ch[9].ref_div = 64;
  drv->dbs_ch[9].port_bits = 0x33;
  EXPECT_EQ(drv->chk_chtab(0), 1);
  EXPECT_EQ(drv->dbs_ch[3].psc_div, 2);
  EXPECT_EQ(drv->dbs_ch[4].charge_pump, 5);
  // Returns 1 when it found something to repair, even though the rows are valid afterwards; a
  // second call is needed to get 0.
  EXPECT_EQ(drv->chk_chtab(1), 1);
  for (int n = 0; n <= 25; ++n) EXPECT_EQ(drv->dbs_ch[n].psc_div, 16) << n;
  EXPECT_EQ(drv->dbs_ch[4].charge_pump, 0);
  EXPECT_EQ(drv->dbs_ch[9].ref_div, 512);
  // Repair replaces the chip settings that do not fit, but leaves the port bits and the frequency
  // of the row alone.
  EXPECT_EQ(drv->dbs_ch[9].port_bits, 0x33);
  EXPECT_EQ(drv->dbs_ch[9].rx_f, 1350e6);
  EXPECT_EQ(drv->chk_chtab(0), 0);
}

}  // namespace
