// The Tuner sub-menu and its first six items. The main menu calls tuner_if
// with (126, 245); the sub-menu stands at (128, 225), 94 pixels wide, so its
// items are called with left_edge 222 and cell_y 228 + 19k.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_rig.h"
#include "menus/tuner_menu.h"

using namespace keys;

namespace {
int item_y(int k) { return 228 + 19 * k; }

::testing::AssertionResult info_shows(int cell, const std::string& text) {
  return screen::text_at(554, 44 + 21 * cell, text, 15, 1);
}

// The synthesizer messages on the trace, each as "c2+ 1d+ b0+ 95+ 00+".
std::vector<std::string> synth_messages(const MenuRig& rig, const std::string& adr = "c2") {
  // Cutting the leading "S " makes a message start with its address. adr may also be an address
  // with the read bit set, as SlaveAddr uses with 61.
  std::vector<std::string> out;
  for (const auto& l : rig.trace_with("S " + adr))
    if (l.size() > 2) out.push_back(l.substr(2));
  return out;
}
}  // namespace

TEST(TunerMenu, ShowsTenItemsAndRemembersTheLastOne) {
  MenuRig rig;
  const char* names[] = {"Frequency", " Ch Up",   " Ch Down", "Port data", "CP Current",
                         "Slave Addr", " Ch Table", " IIC mode", " Tuner IF", " PLL IC"};
  rig.then([&] {
    // All ten stand unlit, because the sub-menu waits like this until Right goes into an item.
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(screen::text_at(135, item_y(k) + 4, names[k], 0, 3)) << k;
    EXPECT_TRUE(screen::rect_is(128, 225, 222, 227, 7));
    MenuRig::save_shot("tuner_menu");
  }, right + down + down);  // Frequency's form waits, then Ch Up, then Ch Down
  // Left goes back from the item to the waiting sub-menu; Up then leaves that with 2, as Down does
  // with 3 in the second call.
  rig.then([] { EXPECT_TRUE(screen::text_at(135, item_y(2) + 4, " Ch Down", 15, 1)); }, left + up);
  EXPECT_EQ(tuner_if(126, 245, 0), 2);

  // One Right is enough to land on Ch Down, the item left last time.
  rig.then([] {}, right);
  rig.then([] { EXPECT_TRUE(screen::text_at(135, item_y(2) + 4, " Ch Down", 15, 1)); }, left + down);
  EXPECT_EQ(tuner_if(126, 245, 0), 3);
}

TEST(Frequency, TypedFrequencyTunesAndIsReadBackFromTheDivider) {
  MenuRig rig;
  // This is a mark that tuning must replace: an accepted frequency sets car_frq to -1, while
  // OutOfRangeIsRefusedWithNothingSent finds 77 still there.
  car_frq = 77;
  rig.then([] {
    EXPECT_TRUE(screen::text_at(224 + (158 - 88) / 2, 230, "BS IF [MHz]", 0, 7));
    EXPECT_TRUE(screen::text_at(231, 252, " 950.000", 0, 3));
    MenuRig::save_shot("tuner_frequency");
  }, right + "1234.56" + enter);
  rig.then([] { EXPECT_TRUE(screen::text_at(231, 252, "1234.560", 15, 1)); }, esc + left);
  EXPECT_EQ(frq_if(222, item_y(0), 0), -1);
  EXPECT_EQ(car_frq, -1);
  const auto sent = synth_messages(rig);
  ASSERT_FALSE(sent.empty());
  // The divider counts 125 kHz steps: 1234.56 / 0.125 = 9876.48, sent as 9876, which is 0x2694.
  // Twelve characters cover the address and the two divider bytes.
  EXPECT_EQ(sent.back().substr(0, 12), "c2+ 26+ 94+ ") << "divider 9876";
  EXPECT_TRUE(info_shows(0, "1234.560")) << "the frequency asked for";

  // On reopening, the form works back from the divider: 9876 x 0.125 = 1234.5. The 60 kHz lost to
  // the step shows here, while the board kept the typed value.
  rig.then([] { EXPECT_TRUE(screen::text_at(231, 252, "1234.500", 0, 3)); }, up);
  EXPECT_EQ(frq_if(222, item_y(0), 0), 2);
}

// The form takes eight characters: a frequency to the kHz above 1 GHz.
TEST(Frequency, EightTypedCharactersAreTakenWhole) {
  MenuRig rig;
  rig.keys(right + "1550.125" + enter);
  rig.then([] { EXPECT_TRUE(screen::text_at(231, 252, "1550.125", 15, 1)); }, esc + left);
  EXPECT_EQ(frq_if(222, item_y(0), 0), -1);
  const auto sent = synth_messages(rig);
  ASSERT_FALSE(sent.empty());
  // 1550.125 / 0.125 is exactly 12401, 0x3071. Were the last digit dropped, the board would read
  // 1550.120.
  EXPECT_EQ(sent.back().substr(0, 12), "c2+ 30+ 71+ ") << "divider 12401";
  EXPECT_TRUE(info_shows(0, "1550.125"));
}

TEST(Frequency, OutOfRangeIsRefusedWithNothingSent) {
  MenuRig rig;
  car_frq = 77;
  rig.keys(right + "2200" + enter);
  // The cell falls back to the frequency in force. The first Esc ends the editing and the second
  // leaves the form.
  rig.then([] { EXPECT_TRUE(screen::text_at(231, 252, " 950.000", 15, 1)); }, esc + esc);
  EXPECT_EQ(frq_if(222, item_y(0), 0), -1);
  EXPECT_TRUE(synth_messages(rig).empty());
  EXPECT_EQ(car_frq, 77);
  EXPECT_TRUE(info_shows(0, "----"));
}

TEST(Channels, UpOnTheLastChannelWrapsToTheFirst) {
  MenuRig rig;
  // Starting on 25, the last channel of the built-in table, one Enter has to come round to channel
  // 1 at 950 MHz.
  pll5659.ch_no(25);
  rig.bench().clear_trace();
  rig.keys(enter + up);
  EXPECT_EQ(chup_if(222, item_y(1), 0), 2);
  EXPECT_EQ(rig.module().tuner()->lo_hz(), 950e6);
  EXPECT_TRUE(info_shows(0, "950.000"));
  EXPECT_EQ(car_frq, -1);
}

TEST(Channels, PassingOverChDownForgetsTheCarrierButChUpDoesNot) {
  MenuRig rig;
  car_frq = 5;
  rig.keys(down);
  EXPECT_EQ(chup_if(222, item_y(1), 0), 3);
  EXPECT_EQ(car_frq, 5);
  rig.keys(up);
  EXPECT_EQ(chdown_if(222, item_y(2), 0), 2);
  // No channel was changed: moving off the item is enough to reset the word.
  EXPECT_EQ(car_frq, -1);
  EXPECT_TRUE(synth_messages(rig).empty());
  // Left and Esc come back as -1 from both.
  rig.keys(left);
  EXPECT_EQ(chup_if(222, item_y(1), 0), -1);
  rig.keys(esc);
  EXPECT_EQ(chdown_if(222, item_y(2), 0), -1);
}

TEST(Channels, Sp5055ChUpLeavesTheCarrierWordAlone) {
  MenuRig rig(Synth::sp5055);
  car_frq = 5;
  rig.keys(enter + enter + up);
  EXPECT_EQ(chup_if(222, item_y(1), 0), 2);
  // With the SP5659 the same key sets the word to -1, as the wrapping test shows.
  EXPECT_EQ(car_frq, 5);
  EXPECT_EQ(rig.module().tuner()->lo_hz(), 1050e6);
  // Two Enters lead from channel 1 to 3, and 1050 / 0.125 = 8400 is 0x20d0.
  EXPECT_EQ(synth_messages(rig).back(), "c2+ 20+ d0+ 8e+ 00+ P") << "channel 3, divider 8400";
}

TEST(Channels, ChUpAfterADirectTuningGoesToTheChannelAfterTheOldOne) {
  MenuRig rig;
  pll5659.ch_no(7);
  // Direct tuning goes through row 0. A step counted from there would give channel 1 at 950 MHz;
  // the step must run from 7, 1250 MHz, to 8, 1300 MHz.
  ASSERT_EQ(send_rxf(1234.56e6), 0);
  rig.keys(enter + left);
  EXPECT_EQ(chup_if(222, item_y(1), 0), -1);
  EXPECT_EQ(rig.module().tuner()->lo_hz(), 1300e6);
  EXPECT_TRUE(info_shows(0, "1300.000"));
}

TEST(PortData, Sp5055BitFourSendsPortByte10) {
  MenuRig rig(Synth::sp5055);
  // Form at (224, 275); rows P0 P3 P4 P5 P6 P7, text at y 282 + 19r.
  rig.then([] {
    const char* rows[] = {"P0", "P3", "P4", "P5", "P6", "P7"};
    for (int r = 0; r < 6; ++r) {
      EXPECT_TRUE(screen::text_at(231, 282 + 19 * r, rows[r], 0, 7));
      EXPECT_TRUE(screen::text_at(256, 282 + 19 * r, "0", 0, 3));
    }
    MenuRig::save_shot("tuner_port_5055");
  }, right + down + down + "1" + enter);
  rig.then([] { EXPECT_TRUE(screen::text_at(256, 282 + 38, "1", 15, 1)); }, esc + left);
  EXPECT_EQ(port_if(222, item_y(3), 0), -1);
  // Two Downs from P0 reach the third row, which is P4, and bit 4 alone makes the port byte 0x10.
  EXPECT_EQ(pll5055.port_bit(4), 1);
  ASSERT_EQ(synth_messages(rig).size(), 1u);
  EXPECT_EQ(synth_messages(rig)[0], "c2+ 1d+ b0+ 8e+ 10+ P");

  // Reopened on P4; 2 is refused and nothing is sent.
  rig.bench().clear_trace();
  rig.keys(right);
  // The refused 2 is dropped and the cell goes back to the bit in force.
  rig.then([] { EXPECT_TRUE(screen::text_at(256, 282 + 38, "1", 15, 1)); }, "2" + enter);
  rig.then([] { EXPECT_TRUE(screen::text_at(256, 282 + 38, "1", 15, 1)); }, esc + up);
  EXPECT_EQ(port_if(222, item_y(3), 0), 2);
  EXPECT_TRUE(synth_messages(rig).empty());
  EXPECT_EQ(pll5055.port_bit(4), 1);
}

// Each row sets its own bit and sends it in the port byte: P0 is bit 0, then
// P3 to P7 are bits 3 to 7 (no P1, P2 on this synthesizer). The form reopens
// on the row last used, and the bits set before stay set.
TEST(PortData, Sp5055EachRowSendsItsOwnBit) {
  MenuRig rig(Synth::sp5055);
  const int bits[] = {0, 3, 4, 5, 6, 7};
  unsigned expected = 0;
  // This is the row the form will reopen on. One rig serves all six rounds, so the Downs are
  // counted from here: none in the first round, one in each later round.
  int row_now = 0;
  for (int r = 0; r < 6; ++r) {
    SCOPED_TRACE("row P" + std::to_string(bits[r]));
    rig.bench().clear_trace();
    std::string keys = right;
    for (int i = row_now; i < r; ++i) keys += down;
    rig.keys(keys + "1" + enter + esc + left);
    EXPECT_EQ(port_if(222, item_y(3), 0), -1);
    row_now = r;
    // The bits pile up, so the expected port byte runs 01, 09, 19, 39, 79, f9.
    expected |= 1u << bits[r];
    for (const int b : bits) EXPECT_EQ(pll5055.port_bit(b), (expected >> b) & 1u) << "bit " << b;
    ASSERT_EQ(synth_messages(rig).size(), 1u);
    char byte[8];
    // This makes six characters, such as " 01+ P", to compare with the tail of the message, where
    // the port byte stands.
    std::snprintf(byte, sizeof byte, " %02x+ P", expected);
    const std::string msg = synth_messages(rig)[0];
    EXPECT_EQ(msg.substr(msg.size() - 6), byte) << msg;
  }
}

TEST(PortData, Sp5659RowsAreP0ToP3) {
  MenuRig rig;
  rig.then([] {
    for (int r = 0; r < 4; ++r)
      EXPECT_TRUE(screen::text_at(231, 282 + 19 * r, "P" + std::to_string(r), 0, 7));
    // The line is at y 282 + 76 + 8 = 366, inside the place a fifth row would take, and it must be
    // black right across.
    EXPECT_TRUE(screen::rect_is(224, 282 + 19 * 4 + 8, 300, 282 + 19 * 4 + 8, 0)) << "four rows only";
  }, right + down + down + down + "1" + enter + esc + left);
  EXPECT_EQ(port_if(222, item_y(3), 0), -1);
  EXPECT_EQ(pll5659.port_bit(3), 1);
  EXPECT_EQ(synth_messages(rig).back(), "c2+ 1d+ b0+ 95+ 08+ P");
}

TEST(ChargePump, Sp5659CyclesThroughTheFourCurrentsSendingEachTime) {
  MenuRig rig;
  // Panel at (224, 294); cells' text at (259, 323 + 19i).
  const char* names[] = {" 120uA", " 260uA", " 555uA", "1200uA"};
  rig.then([&] {
    EXPECT_TRUE(screen::text_at(224 + (118 - 88) / 2, 296, "Enter/Space", 0, 7));
    EXPECT_TRUE(screen::text_at(259, 323, names[0], 15, 1));
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(screen::text_at(259, 323 + 19 * i, names[i], 0, 7));
    MenuRig::save_shot("tuner_charge_pump");
  }, enter + space + enter);
  rig.then([&] {
    // Only the current pick stands lit: the highlight moved off the others.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(screen::text_at(259, 323 + 19 * i, names[i], 0, 7)) << names[i];
    EXPECT_TRUE(screen::text_at(259, 323 + 57, names[3], 15, 1));
  }, enter + esc);
  EXPECT_EQ(cp_cur_if(222, item_y(4), 0), -1);
  std::vector<std::string> control2;
  // The fifth byte starts at character 16, after four bytes of four characters each. Its top two
  // bits carry the current: picks 1, 2, 3 and 0 give 40, 80, c0 and 00.
  for (const auto& m : synth_messages(rig)) control2.push_back(m.substr(16, 2));
  EXPECT_EQ(control2, (std::vector<std::string>{"40", "80", "c0", "00"}));
  EXPECT_EQ(pll5659.cpc(), 0);
}

TEST(ChargePump, Sp5055HasTwoCurrents) {
  MenuRig rig(Synth::sp5055);
  // Setting the current this way sends nothing, so the single message checked below comes from
  // Enter, which goes from 170uA round to 50uA.
  pll5055.cpc(1);
  rig.then([] {
    EXPECT_TRUE(screen::text_at(259, 323, " 50uA", 0, 7));
    EXPECT_TRUE(screen::text_at(259, 342, " 170uA", 15, 1));
  }, enter + down);
  EXPECT_EQ(cp_cur_if(222, item_y(4), 0), 3);
  ASSERT_EQ(synth_messages(rig).size(), 1u);
  EXPECT_EQ(synth_messages(rig)[0], "c2+ 1d+ b0+ 8e+ 00+ P");
}

TEST(SlaveAddr, ShowsC2AndMovesLaterTransfers) {
  MenuRig rig;
  // Form at (224, 303): cell text at (299, 332).
  rig.then([] {
    EXPECT_TRUE(screen::text_at(299, 332, "c2", 0, 3));
    EXPECT_TRUE(screen::text_at(234, 332, "[Hex]", 0, 7));
    MenuRig::save_shot("tuner_slave_addr");
  }, right + "60" + enter + esc + left);
  EXPECT_EQ(tu_adr_if(222, item_y(5), 0), -1);
  EXPECT_EQ(pll5659.adr_byte, 0x60);
  EXPECT_TRUE(synth_messages(rig, "60").empty()) << "nothing sent by the form";

  // A write goes to the new address as it stands, and a read to the same address with the lowest
  // bit set, 61. Neither may still use c2.
  pll5659.send();
  pll5659.rd_s();
  EXPECT_FALSE(synth_messages(rig, "60").empty());
  EXPECT_FALSE(synth_messages(rig, "61").empty());
  EXPECT_TRUE(synth_messages(rig, "c2").empty());
}
