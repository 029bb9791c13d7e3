// The channel table: built-in tables, direct-tuning row, conversion modes and
// replacing the table.
#include <gtest/gtest.h>

#include <cstring>

#include "tuner/channel.h"
#include "tuner_bench.h"

namespace {

// The braces zero every field first, and snprintf cuts a name that is too long for the field and
// still terminates it, so a row from this helper always holds a proper string.
ch_data_str row(const char* name, double f, int cp, int psc, int ref, int port) {
  ch_data_str r{};
  std::snprintf(r.ch_name, sizeof r.ch_name, "%s", name);
  r.rx_f = f;
  r.charge_pump = cp;
  r.psc_div = psc;
  r.ref_div = ref;
  r.port_bits = port;
  return r;
}

// The table is a member, so it is built before SetUp empties the shared code list. Each test
// therefore begins with an empty list, and a code found later comes from the test's own calls.
class Channel : public ::testing::Test {
 protected:
  void SetUp() override { codes().clear(); }
  channel table{0.0, record_code};
};

TEST_F(Channel, StartsWithTheFiftyMegahertzTableOnChannelOne) {
  EXPECT_EQ(table.show_max_ch(), 25);
  EXPECT_EQ(table.min_ch, 1);
  EXPECT_EQ(table.ch_idx, 1);
  EXPECT_EQ(table.ch_idx_bak, 1);
  EXPECT_EQ(table.if_frq(), 0.0);
  EXPECT_EQ(table.conv_mode, 0);
  EXPECT_EQ(table.dbs_ch, table.point.get());
  EXPECT_STREQ(table.rd_ch_name(), "1");
  EXPECT_EQ(table.rd_ch_f(), 950e6);
  EXPECT_STREQ(table.dbs_ch[0].ch_name, "Direct");
  EXPECT_EQ(table.dbs_ch[0].rx_f, 1500e6);
  for (int n = 0; n <= 25; ++n) {
    const ch_data_str& r = table.dbs_ch[n];
    if (n > 0) {
      EXPECT_STREQ(r.ch_name, std::to_string(n).c_str());
      // The rows rise by 50 MHz from 950 MHz, so row 25 is 950 + 50 * 24 = 2150 MHz. Row 0 is left
      // out because its 1500 MHz does not follow the formula.
      EXPECT_EQ(r.rx_f, 950e6 + 50e6 * (n - 1)) << n;
    }
    EXPECT_EQ(r.charge_pump, 0);
    EXPECT_EQ(r.psc_div, 2);
    EXPECT_EQ(r.ref_div, 64);
    EXPECT_EQ(r.port_bits, 0);
  }
  EXPECT_TRUE(codes().empty());
}

TEST_F(Channel, AlternativeBuiltInTables) {
  table.ch_idx = 20;  // no such channel in the shorter table
  table.mk_jc_tab();
  ASSERT_EQ(table.show_max_ch(), 16);
  // Index 20 would point past the last of the 16 channels, so making a table has to reset the
  // index as well.
  EXPECT_EQ(table.ch_idx, 1);
  EXPECT_STREQ(table.dbs_ch[0].ch_name, "Direct");
  EXPECT_STREQ(table.dbs_ch[1].ch_name, "K-13");
  EXPECT_STREQ(table.dbs_ch[16].ch_name, "K-28");
  EXPECT_EQ(table.dbs_ch[1].rx_f, 1308e6);
  EXPECT_EQ(table.dbs_ch[16].rx_f, 1533e6);
  // Every row's divider comes from its prescaler and reference ratio.
  for (int n = 0; n <= 16; ++n) {
    const ch_data_str& r = table.dbs_ch[n];
    EXPECT_EQ(r.psc_div, 16) << "row " << n;
    EXPECT_EQ(r.ref_div, 512) << "row " << n;
    EXPECT_EQ(r.charge_pump, 142) << "row " << n;
  }

  table.mk_wtustd_tab();
  ASSERT_EQ(table.show_max_ch(), 136);
  EXPECT_STREQ(table.dbs_ch[0].ch_name, "Direct");
  EXPECT_EQ(table.dbs_ch[0].rx_f, 57e6);
  struct Case { int n; double mhz; };
  // The spacing is irregular and the rows are not in order of frequency: channel 5 is at 85 MHz
  // and channel 6 at 75 MHz. Sampling both sides of these jumps catches a table that was filled by
  // one constant step.
  for (const Case c : {Case{1, 57}, Case{3, 69}, Case{4, 79}, Case{5, 85}, Case{6, 75}, Case{7, 81}, Case{136, 855}}) {
    EXPECT_DOUBLE_EQ(table.dbs_ch[c.n].rx_f, c.mhz * 1e6) << c.n;
    EXPECT_STREQ(table.dbs_ch[c.n].ch_name, std::to_string(c.n).c_str());
  }
  EXPECT_EQ(table.dbs_ch[136].psc_div, 1);
  EXPECT_EQ(table.dbs_ch[136].ref_div, 16);
}

TEST_F(Channel, OscillatorFrequencyInBothConversionModes) {
  table.if_frq(480e6);
  struct Case { int mode; double rx; double lo; };
  // Mode 0 adds the intermediate frequency, 950 + 480 = 1430 MHz. Mode 1 takes the size of the
  // difference, so 950 gives 470 MHz, and 400 - 480 = -80 comes back as 80 MHz.
  for (const Case c : {Case{0, 950e6, 1430e6}, Case{1, 950e6, 470e6}, Case{1, 400e6, 80e6}}) {
    table.set_conv_mode(c.mode);
    table.set_ch_frq(1, c.rx);
    EXPECT_DOUBLE_EQ(table.get_lo_f(), c.lo) << c.mode << " " << c.rx;
  }
  // A mode other than 0 or 1 is ignored, so the last valid one, 1, stays in force.
  table.set_conv_mode(2);
  EXPECT_EQ(table.conv_mode, 1);
  table.set_conv_mode(-1);
  EXPECT_EQ(table.conv_mode, 1);
}

TEST_F(Channel, SetChannelDataCopiesRowOneIntoTheDirectRow) {
  const ch_data_str a = row("Astra", 1234e6, 3, 1, 320, 5);
  // A return of 1 means the row was stored and 0 that its number was refused. Writing row 1 also
  // overwrites row 0, which is why both are compared below.
  EXPECT_EQ(table.set_ch_data(1, a), 1);
  for (int n : {0, 1}) {
    const ch_data_str& r = table.dbs_ch[n];
    EXPECT_STREQ(r.ch_name, "Astra");
    EXPECT_EQ(r.rx_f, 1234e6);
    EXPECT_EQ(r.charge_pump, 3);
    EXPECT_EQ(r.psc_div, 1);
    EXPECT_EQ(r.ref_div, 320);
    EXPECT_EQ(r.port_bits, 5);
  }
  // Only row 1 is mirrored: after a write to row 2 the direct row must still hold the earlier
  // name.
  EXPECT_EQ(table.set_ch_data(2, row("B", 1e9, 0, 2, 64, 0)), 1);
  EXPECT_STREQ(table.dbs_ch[0].ch_name, "Astra");

  // Row 0 cannot be written by number, 26 is one past the last row and -3 lies before the table.
  // set_ch_frq gives no result, so the unchanged rows checked afterwards are the evidence that it
  // ignored these numbers.
  for (int n : {0, 26, -3}) {
    EXPECT_EQ(table.set_ch_data(n, row("X", 1, 1, 1, 1, 1)), 0) << n;
    table.set_ch_frq(n, 1.0);
  }
  EXPECT_STREQ(table.dbs_ch[0].ch_name, "Astra");
  EXPECT_EQ(table.dbs_ch[0].rx_f, 1234e6);
  EXPECT_EQ(table.dbs_ch[25].rx_f, 2150e6);
}

TEST_F(Channel, NameThatFillsTheFieldIsStillTerminated) {
  ch_data_str r = row("", 1e9, 0, 2, 64, 0);
  // Filling the whole field leaves no terminating zero in the source row. Only seven letters are
  // expected back, so the end of the field is given up to keep the string bounded.
  std::memset(r.ch_name, 'Z', sizeof r.ch_name);
  table.set_ch_data(3, r);
  table.ch_idx = 3;
  EXPECT_STREQ(table.rd_ch_name(), "ZZZZZZZ");
}

TEST_F(Channel, LeavingDirectModeReturnsToTheRememberedChannel) {
  table.ch_idx = 7;
  // The index is not 0, so the table is not in direct mode and the call must do nothing. The
  // remembered channel is still 1 here, so a wrong return would show.
  table.ret_to_ch_mod();
  EXPECT_EQ(table.ch_idx, 7);
  table.ch_idx_bak = 4;
  table.ch_idx = 0;
  table.ret_to_ch_mod();
  EXPECT_EQ(table.ch_idx, 4);
}

TEST_F(Channel, ReplacingTheTableStartsOverAtChannelOne) {
  table.ch_idx = 3;
  table.ch_idx_bak = 2;
  table.chg_max_ch(40);
  EXPECT_EQ(table.show_max_ch(), 40);
  EXPECT_EQ(table.ch_idx, 1);
  EXPECT_EQ(table.ch_idx_bak, 1);
  EXPECT_EQ(table.min_ch, 1);
  EXPECT_EQ(table.dbs_ch, table.point.get());
  table.set_ch_frq(40, 2e9);  // the last row exists
  EXPECT_EQ(table.dbs_ch[40].rx_f, 2e9);
  EXPECT_TRUE(codes().empty());
}

TEST_F(Channel, ATableThatCannotBeMadeKeepsTheOldOne) {
  table.ch_idx = 9;
  // Comparing the address later shows that the same rows are still in use, not a fresh table with
  // equal contents.
  const ch_data_str* before = table.dbs_ch;
  // The first size is one above the limit, and the others leave no channel at all. Each must
  // report -1 exactly once, hence the clearing inside the loop.
  for (int n : {channel::max_table_ch + 1, 0, -5}) {
    SCOPED_TRACE(n);
    codes().clear();
    table.chg_max_ch(n);
    EXPECT_EQ(codes(), std::vector<int>{-1});
    EXPECT_EQ(table.show_max_ch(), 25);
    EXPECT_EQ(table.dbs_ch, before);
    EXPECT_EQ(table.ch_idx, 9);
    EXPECT_EQ(table.dbs_ch[25].rx_f, 2150e6);
  }
  // This sets the size field directly and asks for the storage, bypassing chg_max_ch. The
  // allocation step must refuse the size itself and leave the row pointer alone.
  table.max_ch = channel::max_table_ch + 1;
  EXPECT_EQ(table.get_data_area(), -1);
  EXPECT_EQ(table.dbs_ch, before);
}

}  // namespace
