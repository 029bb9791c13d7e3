// Channel table, bus path, IF and PLL type: items 6 to 9 of the Tuner
// sub-menu, called with left_edge 222 and cell_y 342, 361, 380 and 399.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "menu_rig.h"
#include "menus/table_menu.h"
#include "menus/tuner_menu.h"
#include "files/map_file.h"
#include "platform/files/files.h"
#include <cerrno>

using namespace keys;

namespace {
constexpr int kTableY = 342, kIicY = 361, kIfY = 380, kPllY = 399;

::testing::AssertionResult info_shows(int cell, const std::string& text) {
  return screen::text_at(554, 44 + 21 * cell, text, 15, 1);
}

// These are the writes to address c2 in the order they went out, so back() is the last one. Each
// reads address, two divider bytes, control byte, port byte. For the SP5055 at 950 MHz that is c2,
// 1d b0, 8e, 00: 0x1db0 is 7600 steps of 125 kHz.
std::vector<std::string> synth_messages(const MenuRig& rig) {
  std::vector<std::string> out;
  for (const auto& l : rig.trace_with("S c2")) out.push_back(l.substr(2));
  return out;
}

// Base names of the map files in the order the directory gives them.
std::vector<std::string> listed_maps() {
  // This reads the current folder, which MenuRig has made a fresh one, so a rig must stand before
  // the call. directory_iterator promises no sorted order, so a map's place in the list is looked
  // up here.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().extension() == ".map") out.push_back(e.path().stem().string());
  return out;
}

int index_of(const std::vector<std::string>& v, const std::string& s) {
  for (int i = 0; i < int(v.size()); ++i)
    if (v[i] == s) return i;
  return -1;
}

std::string downs(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += down;
  return s;
}

// The list of n < 6 maps stands at (224, 327); cell i's text at (249, 356 + 19i).
int list_text_y(int i) { return 356 + 19 * i; }
}  // namespace

// A map whose charge pump the SP5055 cannot use: the question, and the
// answer decides whether the row keeps it.
TEST(ChannelTable, MapNotMatchingTheSynthesizerAsksToConvert) {
  // answer is the key given to the question, charge_pump is what row 1 must then hold, and control
  // is the fourth byte of the last message.
  struct Case {
    std::string answer;
    int charge_pump;
    std::string control;
  };
  // Small n and capital Y are both taken. n leaves the map's 2 in the row and Y replaces it with
  // 0, yet the control byte is 8e either way, so the row has to be checked as well as the message.
  for (const Case& c : {Case{"n", 2, "8e"}, Case{"Y", 0, "8e"}}) {
    MenuRig rig(Synth::sp5055);
    // Channel A asks for charge pump 2, while the SP5055 has only 0 and 1; B's 1 is within range.
    write_text_file("t.map", "#MAX_CH 2\n#CH A 950 2 16 512 0\n#CH B 1000 1 16 512 0\n");
    rig.keys(right + enter);
    rig.then([&] {
      const char* lines[] = {"    Caution !",    "This file doesn't", "macth with PLL.",
                             "Convert the map ", "into the default?", "      y/n"};
      for (int i = 0; i < 6; ++i) EXPECT_TRUE(screen::text_at(234, 327 + 19 * i, lines[i], 0, 7)) << i;
      MenuRig::save_shot("table_question_map");
    }, esc + up + c.answer);  // Esc and arrows are not answers
    EXPECT_EQ(ld_tab_if(222, kTableY, 0), 1) << c.answer;
    EXPECT_TRUE(rig.shown_during_delay(234, 327, "t.map", 0, 7));
    EXPECT_TRUE(rig.shown_during_delay(234, 346, "  Success", 0, 7));
    // Row 1 is the map's first channel; row 0 belongs to direct tuning.
    EXPECT_EQ(pll5055.dbs_ch[1].charge_pump, c.charge_pump) << c.answer;
    EXPECT_EQ(std::string(ch_tab_name), "t.map");
    const auto sent = synth_messages(rig);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "c2+ 1d+ b0+ " + c.control + "+ 00+ P") << "channel 1 tuned";
    EXPECT_TRUE(info_shows(0, "950.000"));
  }
}

TEST(ChannelTable, ValidLoadIsRememberedAndAFailedOneIsNot) {
  MenuRig rig;
  write_text_file("good.map", "#MAX_CH 1\n#CH X 1100 0 2 64 0\n");
  write_text_file("bad.map", "#MAX_CH 0\n");
  write_text_file("other.map", "#MAX_CH 1\n#CH Y 1200 0 2 64 0\n");
  const auto maps = listed_maps();
  const int good = index_of(maps, "good"), bad = index_of(maps, "bad");
  ASSERT_EQ(maps.size(), 3u);

  rig.then([&] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(screen::text_at(249, list_text_y(i), maps[i], 0, 3));
    // The title is centred: 13 characters of 8 pixels take 104 of the panel's 114, which leaves 5
    // on the left.
    EXPECT_TRUE(screen::text_at(224 + (114 - 13 * 8) / 2, 329, "Channel Table", 0, 7));
    MenuRig::save_shot("table_list");
  }, right + downs(good) + enter);
  EXPECT_EQ(ld_tab_if(222, kTableY, 0), 1);
  EXPECT_EQ(rig.module().tuner()->lo_hz(), 1100e6);
  EXPECT_TRUE(info_shows(0, "1100.000"));
  EXPECT_EQ(std::string(ch_tab_name), "good.map");

  rig.keys(right);
  // The list opens on the loaded map. Down wraps past the last row, so the presses are counted
  // modulo 3: from good at 2 to bad at 0 it is (0 - 2 + 3) % 3 = 1.
  rig.then([&] { EXPECT_TRUE(screen::text_at(249, list_text_y(good), maps[good], 15, 1)); },
           downs((bad - good + 3) % 3) + enter);
  // The handler returns 1 after a refused map just as after a loaded one; the note and the kept
  // name tell the two apart.
  EXPECT_EQ(ld_tab_if(222, kTableY, 0), 1);
  EXPECT_TRUE(rig.shown_during_delay(234, 346, "Invalid format", 0, 7));
  // The note is two rows high: its bottom edge under the second.
  bool framed = false;
  for (const auto& shot : rig.still_screens())
    if (screen::text_at(shot, 234, 346, "Invalid format", 0, 7))
      framed = screen::rect_is(shot, 224, 361, 356, 361, 7) && screen::rect_is(shot, 224, 362, 356, 362, 0);
  EXPECT_TRUE(framed);
  EXPECT_EQ(std::string(ch_tab_name), "good.map");

  rig.keys(right);
  // Had the failed load been remembered, the bad map would be lit here.
  rig.then([&] { EXPECT_TRUE(screen::text_at(249, list_text_y(good), maps[good], 15, 1)); }, esc);
  EXPECT_EQ(ld_tab_if(222, kTableY, 0), 6) << "Esc in the list comes back as itself";
}

TEST(ChannelTable, ARememberedPositionPastAShorterListStartsOnTheFirst) {
  MenuRig rig;
  for (const char* name : {"a.map", "b.map", "c.map"}) write_text_file(name, "#MAX_CH 1\n#CH X 1100 0 2 64 0\n");
  rig.then([] {}, right + downs(2) + enter);  // load c.map, the last of three
  EXPECT_EQ(ld_tab_if(222, kTableY, 0), 1);
  // Position 2 is remembered but only 0 and 1 are left, so opening there would point past the end
  // of the list.
  std::filesystem::remove("c.map");
  rig.keys(right);
  rig.then([&] {
    EXPECT_TRUE(screen::text_at(249, list_text_y(0), "a", 15, 1));
    EXPECT_TRUE(screen::text_at(249, list_text_y(1), "b", 0, 3));
  }, esc);
  EXPECT_EQ(ld_tab_if(222, kTableY, 0), 6);
}

TEST(ChannelTable, NoMapFileShowsANotice) {
  MenuRig rig;
  rig.then([] {
    EXPECT_TRUE(screen::text_at(249, 346, "No file", 0, 7));
    MenuRig::save_shot("table_no_file");
  }, right + enter + left);  // Right and Enter wait on
  EXPECT_EQ(ld_tab_if(222, kTableY, 0), -1);
  // The first call ended on Left with -1; a second call is needed to see that Up leaves with 2.
  rig.keys(up);
  EXPECT_EQ(ld_tab_if(222, kTableY, 0), 2);
}

TEST(IicMode, EnterCyclesThePathsAndSendsNothing) {
  MenuRig rig;
  std::vector<int> modes;
  rig.then([] {
    const char* names[] = {" Direct", "via Demod", " Manual"};
    // Panel at (224, 341); text at (254, 370 + 19i).
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(screen::text_at(254, 370 + 19 * i, names[i], i == 1 ? 15 : 0, i == 1 ? 1 : 7));
    MenuRig::save_shot("table_iic_mode");
  }, enter);
  // Each check runs once the key before it has been handled, so modes gets one value per press.
  // The rig starts on 1, via Demod, and the cycle goes 2, 0 and back to 1.
  rig.then([&] { modes.push_back(iic_mode); }, space);
  rig.then([&] { modes.push_back(iic_mode); }, enter);
  rig.then([&] { modes.push_back(iic_mode); }, left);
  EXPECT_EQ(iic_mode_if(222, kIicY, 0), -1);
  EXPECT_EQ(modes, (std::vector<int>{2, 0, 1}));
  EXPECT_TRUE(rig.trace_with("S").empty());
}

TEST(TunerIf, NewIfIsUsedAtTheNextChannelChange) {
  MenuRig rig;
  rig.then([] {
    EXPECT_TRUE(screen::text_at(231, 384, "   0.000", 0, 3));
    MenuRig::save_shot("table_tuner_if");
  }, right + "480" + enter);
  rig.then([] { EXPECT_TRUE(screen::text_at(231, 384, " 480.000", 15, 1)); }, esc + left);
  EXPECT_EQ(if_if(222, kIfY, 0), -1);
  EXPECT_TRUE(rig.trace_with("S").empty()) << "nothing re-tuned";
  // Both synthesizer objects take the new IF, though only the SP5659 is fitted.
  EXPECT_EQ(pll5055.if_frq(), 480e6);
  EXPECT_EQ(pll5659.if_frq(), 480e6);

  // The step to channel 2 is the first tuning after the change. The IF is added to the channel's
  // frequency, so the oscillator goes to 1000 + 480 = 1480 MHz.
  rig.keys(enter + up);
  EXPECT_EQ(chup_if(222, 247, 0), 2);
  EXPECT_EQ(rig.module().tuner()->lo_hz(), 1000e6 + 480e6);
}

TEST(PllIc, SwitchingToSp5055OnTheBuiltInTableAsksNothing) {
  MenuRig rig(Synth::sp5055);
  // The simulated chip is an SP5055 while the setting says SP5659, so the switch has something to
  // change and its message reaches a chip of the right type.
  pll_type = 1;
  // Panel at (224, 379); text at (254, 408 + 19i).
  rig.then([] {
    EXPECT_TRUE(screen::text_at(254, 408, "SP5055", 0, 7));
    EXPECT_TRUE(screen::text_at(254, 427, "SP5659", 15, 1));
    MenuRig::save_shot("table_pll_ic");
  }, enter);
  rig.then([] { EXPECT_TRUE(screen::text_at(254, 408, "SP5055", 15, 1)); }, up);
  EXPECT_EQ(pll_ic_if(222, kPllY, 0), 2);
  EXPECT_EQ(pll_type, 0);
  ASSERT_EQ(synth_messages(rig).size(), 1u);
  EXPECT_EQ(synth_messages(rig)[0], "c2+ 1d+ b0+ 8e+ 00+ P");
}

TEST(PllIc, SwitchingToSp5659AfterAnSp5055MapAsksAndConverts) {
  MenuRig rig;
  write_text_file("m.map", "#MAX_CH 2\n#CH A 950 0 16 512 0\n#CH B 1000 1 16 512 0\n");
  // The map is loaded without the menu, so the rows hold the SP5055's 16 and 512 before the type
  // is switched.
  ASSERT_EQ(rd_mapf("m.map"), 0);
  pll_type = 0;
  rig.keys(enter);
  // The question at (224, 339) in place of the menu.
  rig.then([] {
    EXPECT_TRUE(screen::text_at(234, 346, "    Caution !", 0, 7));
    EXPECT_TRUE(screen::text_at(234, 365, "SP5659 doesn't", 0, 7));
    EXPECT_TRUE(screen::text_at(234, 384, "macth with map.", 0, 7));
    MenuRig::save_shot("table_question_pll");
  }, "y");
  EXPECT_EQ(pll_ic_if(222, kPllY, 0), 1);
  EXPECT_EQ(pll_type, 1);
  // Row 0, used for direct tuning, is converted along with the map's two channels.
  for (int r = 0; r <= 2; ++r) {
    EXPECT_EQ(pll5659.dbs_ch[r].psc_div, 2) << r;
    EXPECT_EQ(pll5659.dbs_ch[r].ref_div, 64) << r;
  }
  ASSERT_FALSE(synth_messages(rig).empty());
  // 16/512 and 2/64 are the same ratio, so 950 MHz keeps divider 7600, 0x1db0; the control byte is
  // now the SP5659's 95.
  EXPECT_EQ(synth_messages(rig).back(), "c2+ 1d+ b0+ 95+ 00+ P");
}

TEST(ChannelTable, MapThatCannotBeReadForItsRowsIsReported) {
  MenuRig rig;
  write_text_file("t.map", "#MAX_CH 1\n#CH X 1100 0 2 64 0\n");
  platform::FileFaults f;
  f.open_read = ENOENT;
  // The third open is therefore the one that fails, when the file has already been accepted and
  // its rows are wanted.
  f.open_read_after = 2;  // the type and the channel count are read first
  platform::inject_file_faults(f);
  rig.keys(right + enter);
  EXPECT_EQ(ld_tab_if(222, kTableY, 0), 1);
  EXPECT_TRUE(rig.shown_during_delay(234, 327, " Caution !", 0, 7));
  EXPECT_TRUE(rig.shown_during_delay(234, 346, "Can not load", 0, 7));
  EXPECT_EQ(std::string(ch_tab_name), "");
  EXPECT_TRUE(synth_messages(rig).empty()) << "nothing tuned";
}
