// The mode items of the main menu, called as the main menu calls them:
// " Symb Rate" is cell 1 (126, 153), " Op mode" 2 (126, 176), " Err mode"
// 3 (126, 199) and " BER mode" 4 (126, 222). Each form stands at
// (128, cell_y - 10).
#include <gtest/gtest.h>

#include "menu_rig.h"
#include "menus/mode_menus.h"
#include "stv0299/stv0299.h"

using namespace keys;

namespace {
// Value column of the Information board: cell i at (554, 44 + 21 i).
::testing::AssertionResult info_shows(int cell, const std::string& text) {
  // The cells are 21 pixels apart: cell 2 is at y 86, cell 7 at y 191. Only white text on blue (15
  // over 1) matches.
  return screen::text_at(554, 44 + 21 * cell, text, 15, 1);
}
}  // namespace

// No key is offered before the first stage, so its check sees the form as it is first drawn, with
// the cell not yet entered. The second stage runs once Enter has been read and handled.
TEST(SymbolRate, TypedRateProgramsTheDemodulatorAndTheBoard) {
  MenuRig rig;
  rig.then([] {
    // The title is centred in a 174-pixel panel: 19 characters of 8 pixels take 152, which leaves
    // 11 on each side, so the text starts at x 139.
    EXPECT_TRUE(screen::text_at(128 + (174 - 19 * 8) / 2, 145, "Symbol Rate [MBaud]", 0, 7));
    EXPECT_TRUE(screen::text_at(143, 167, " 21.0960", 0, 3));
    MenuRig::save_shot("mode_symbol_rate");
  }, right + "27.5" + enter);
  rig.then([] { EXPECT_TRUE(screen::text_at(143, 167, " 27.5000", 15, 1)); }, esc + up);
  EXPECT_EQ(sr_if(126, 153, 0), 2);
  EXPECT_EQ(symb_rate, 27500000.0);
  // The rig clears the trace at the end of its setup, so a write found here comes from the menu
  // and not from the register defaults.
  EXPECT_FALSE(rig.trace_with("S d0+ 1f+").empty()) << "symbol frequency word";
  EXPECT_FALSE(rig.trace_with("S d0+ 13+").empty()) << "carrier loop coefficient";
  EXPECT_TRUE(info_shows(2, "27.5000"));
}

TEST(SymbolRate, RateAboveFiftyIsRefusedWithNothingSent) {
  MenuRig rig;
  rig.keys(std::string("x") + left + right + "60" + enter);  // x and Left wait on
  // After the refusal the cell shows the old rate and is still highlighted, so one Esc is needed
  // to leave it before Down can leave the item.
  rig.then([] { EXPECT_TRUE(screen::text_at(143, 167, " 21.0960", 15, 1)); }, esc + down);
  EXPECT_EQ(sr_if(126, 153, 0), 3);
  EXPECT_EQ(symb_rate, 21096000.0);
  EXPECT_TRUE(rig.trace_with("S d0").empty());
}

TEST(SymbolRate, ARateRefusedInStandbyLeavesTheChipsRateEverywhere) {
  MenuRig rig;
  EventCatcher caught;
  stdby(1);  // the master clock stands: no rate can be programmed
  // Cleared after the switch to standby, so that nothing sent by stdby itself counts in the check
  // for writes below.
  rig.bench().clear_trace();
  rig.keys(right + "27.5" + enter);
  rig.then([] { EXPECT_TRUE(screen::text_at(143, 167, " 21.0960", 15, 1)) << "the cell keeps the chip's rate"; },
           esc + up);
  EXPECT_EQ(sr_if(126, 153, 0), 2);
  EXPECT_EQ(symb_rate, 21096000.0);
  EXPECT_TRUE(rig.trace_with("S d0").empty());
  // The streamed front() is evaluated only when the expectation fails, that is, when the list has
  // an entry; on an empty list it is not reached.
  EXPECT_TRUE(caught.events().empty()) << caught.events().front();

  // Out of standby the same typing goes through.
  stdby(0);
  rig.keys(right + "27.5" + enter);
  rig.then([] {}, esc + up);
  EXPECT_EQ(sr_if(126, 153, 0), 2);
  EXPECT_EQ(symb_rate, 27500000.0);
  // The catcher has been listening since before the refused attempt, so a single entry also shows
  // that the refusal announced no rate.
  EXPECT_EQ(caught.events(), std::vector<std::string>{"sr 27.500000"});
}

TEST(OpMode, TogglesTheActiveRowAndStartsThereNextTime) {
  MenuRig rig;
  rig.then([] {
    EXPECT_TRUE(screen::text_at(152, 175, "Tuner AFC", 0, 7));
    EXPECT_TRUE(screen::text_at(148, 194, "UNCOR BEEP", 0, 7));
    EXPECT_TRUE(screen::text_at(253, 175, "OFF", 0, 3));
    EXPECT_TRUE(screen::text_at(253, 194, "OFF", 0, 3));
  }, right + down + enter);
  rig.then([] {
    EXPECT_TRUE(screen::text_at(253, 194, " ON", 15, 1));
    MenuRig::save_shot("mode_op_mode");
  }, left);
  EXPECT_EQ(op_mode_if(126, 176, 0), 4);
  EXPECT_EQ(uncor_beep, 1);
  EXPECT_EQ(afc_sw, 0);

  // Back again: Right starts on UNCOR BEEP; Space toggles too; Down wraps.
  rig.keys(right + space + down + enter + esc);
  EXPECT_EQ(op_mode_if(126, 176, 0), 6);
  EXPECT_EQ(uncor_beep, 0);
  EXPECT_EQ(afc_sw, 1);
  // The trace is not cleared between the two calls, so this covers the toggles of both.
  EXPECT_TRUE(rig.trace_with("S").empty()) << "nothing is written to the device";
}

// Enter on coming back toggles the row the user left the form on, not the first.
TEST(OpMode, EnterOnComingBackTogglesTheRowLeftLastTime) {
  MenuRig rig;
  rig.keys(right + down + enter + left);
  EXPECT_EQ(op_mode_if(126, 176, 0), 4);
  ASSERT_EQ(uncor_beep, 1);
  rig.keys(right + enter + esc);
  EXPECT_EQ(op_mode_if(126, 176, 0), 6);
  EXPECT_EQ(uncor_beep, 0);
  EXPECT_EQ(afc_sw, 0);
}

TEST(ErrMode, SwitchesTheCounterAndTheBoardCells) {
  MenuRig rig;
  // Reads register 0x34 straight from the simulated chip, without bus traffic. It is a lambda so
  // that each stage gets the value of that moment. The mask 0xB0 keeps bits 7, 5 and 4: 0xB0 is
  // bit 7 set with 3 in bits 5-4, and 0x10 is bit 7 clear with 1 there.
  const auto errcont = [&] { return rig.module().demod_regs()[0x34]; };
  rig.then([] {
    EXPECT_TRUE(screen::text_at(163, 218, "   VBER", 15, 1));
    EXPECT_TRUE(screen::text_at(163, 237, " Uncor Err", 0, 7));
  }, right + enter);  // Right does nothing here
  rig.then([&] {
    EXPECT_EQ(err_sw, 1);
    EXPECT_EQ(errcont() & 0xB0, 0xB0) << "ERRMOD 1, ERRSRC 3";
    EXPECT_TRUE(screen::text_at(163, 237, " Uncor Err", 15, 1));
    EXPECT_TRUE(info_shows(5, "----"));
    MenuRig::save_shot("mode_err_mode");
    // Puts text into cells 6 and 7 first, so that the dashes expected in the next stage can only
    // come from the switch back.
    sig_inf.wr_value(6, "12");
    sig_inf.wr_value(7, "34");
  }, enter);
  rig.then([&] {
    EXPECT_EQ(err_sw, 0);
    EXPECT_EQ(errcont() & 0xB0, 0x10) << "ERRMOD 0, ERRSRC 1";
    EXPECT_TRUE(info_shows(6, "----"));
    EXPECT_TRUE(info_shows(7, "----"));
  }, up);
  EXPECT_EQ(err_mode_if(126, 199, 0), 2);
}

TEST(BerMode, CyclesAndRestartsTheAverages) {
  MenuRig rig;
  // Starts on the last of three rows, 19 pixels apart (241, 260, 279), so the first Enter has to
  // wrap from 2 to 0.
  ber_mode = 2;
  rig.then([] { EXPECT_TRUE(screen::text_at(163, 279, " Term Ave", 15, 1)); }, enter);
  rig.then([] {
    EXPECT_EQ(ber_mode, 0);
    EXPECT_TRUE(screen::text_at(163, 241, " Default", 15, 1));
    EXPECT_TRUE(screen::text_at(163, 279, " Term Ave", 0, 7));
    // Values that differ from the restart state, so the next stage can tell a reset from untouched
    // variables. A restart leaves count at 1, not 0.
    count = 57;
    rst_ave = 3.0;
  }, space);
  rig.then([] {
    EXPECT_EQ(ber_mode, 1);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(rst_ave, 0.0);
    MenuRig::save_shot("mode_ber_mode");
  }, down);
  EXPECT_EQ(ber_mode_if(126, 222, 0), 3);

  ber_mode = 7;  // outside the menu: starts on Default
  rig.then([] { EXPECT_TRUE(screen::text_at(163, 241, " Default", 15, 1)); }, esc);
  EXPECT_EQ(ber_mode_if(126, 222, 0), 6);
}
