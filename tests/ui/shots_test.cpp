// Screens built from the widgets the way the tool lays them out, saved as
// PNGs (under ui-shots/ in the test's folder, for looking at) and checked
// again from the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/screen/png.h"
#include "ui/board.h"
#include "ui/box.h"
#include "ui/entry.h"
#include "ui/panel.h"
#include "ui_fixture.h"

namespace {

using namespace uitest;
namespace fs = std::filesystem;

class Shots : public Screen {
 protected:
  // The returned image is decoded from the file, not taken from the live screen, so the checks
  // cover the PNG round trip too. Both steps use EXPECT: after a failed save or load the test
  // still goes on to its pixel checks.
  static platform::IndexedImage save(const std::string& name) {
    fs::create_directories("ui-shots");
    const std::string path = "ui-shots/" + name;
    std::string error;
    EXPECT_TRUE(platform::save_png(path, &error)) << error;
    platform::IndexedImage image;
    EXPECT_TRUE(platform::load_png(path, &image, &error)) << error;
    return image;
  }
};

// One name for each of the menu's nine cells; set_item_name gets the bare array without a count,
// so the two must change together.
const char* const kMain[] = {" File", " Mode", " Tuner", " Demod IC", " Board", " Option", " Setup",
                             " Help", " Quit"};
const char* const kInfo[] = {"Rx Frequency:", "Symbol Rate :", "Code Rate   :", "AGC1 Level  :",
                             "AGC2 Level  :", "C/N         :", "BER         :", "Uncor Block :"};

TEST_F(Shots, MenuWithAnOpenFormAndBoards) {
  panel menu(9, 10, 1, 30, 100, 0);
  menu.config_panel(30, 5, 3, 3, 5, 20, 5, 3, 5);
  menu.set_title("Main Menu", 0);
  menu.set_item_name(kMain);
  menu.dsp_panel();
  menu.act_cell_idx = 1;
  menu.act_cell(1);

  board info(8, 13, 9, 1, 400, 20, 0);
  info.config_board(30, 10, 10, 10, 10, 5, 5, 5);
  info.set_title("Information", 0);
  for (int i = 0; i < 8; ++i) info.set_name(i, kInfo[i]);
  info.dsp_board();
  info.wr_value(0, 1500.3, 3);
  info.wr_value(1, 21.096, 4);
  info.wr_value(2, "3/4");
  // The argument's type picks the form: this int reads as decimal 92, the unsigned char below as
  // hexadecimal a7.
  info.wr_value(3, 0x5c);
  info.wr_value(4, static_cast<unsigned char>(0xa7));
  info.wr_value(5, 9.02, 1);
  info.wr_value(6, 2.5e-5, 1);
  info.wr_value(7, "----");

  double symb = 21096000.0;
  entryf form(1, 18, 1, 126 + 2, 130 + 23 - 10, 0, 9, 10);
  form.config_panel(20, 3, 10, 10, 5, 16, 5, 3, 2);
  form.set_resol(8, 4);
  form.set_title("Symbol Rate [MBaud]", 0);
  form.set_item_val(0, &symb, 1000000, 50000000);
  form.set_item_func(0, left_esc_f);
  type("27.5");  // the screen mid-edit: typed text and cursor
  // No Enter is typed, so the request for a fifth key throws out of the edit and symb keeps
  // 21096000, still shown as 21.0960.
  EXPECT_THROW(form.sele_ent(), OutOfKeys);

  const auto shot = save("menu_form_board.png");
  EXPECT_TRUE(screen::text_at(shot, 38, 130 + 23 + 6, " Mode", 15, 1));
  // Values start at x = 400 + 10 + 13 * 8 + 10 = 524, and rows are 21 apart from y = 54, which
  // puts cell 6 at 180.
  EXPECT_TRUE(screen::text_at(shot, 524, 54, "1500.300", 15, 1));
  EXPECT_TRUE(screen::text_at(shot, 524, 54 + 6 * 21, "2.5e-05", 15, 1));
  EXPECT_TRUE(screen::text_at(shot, 143 + 10 * 8, 167, "27.5_", 15, 1));
  EXPECT_TRUE(screen::text_at(shot, 143, 167, " 21.0960", 15, 1));
}

TEST_F(Shots, DiagnosisBox) {
  box b(140, 120, 10, 40, 30, 0);
  b.set_title("Initialize", 0);
  b.dsp_log();
  b.wr_msg("Parallel port address  ----- 378");
  b.wr_msg("IIC bus line check     ----- pass");
  b.wr_msg("IIC Clock speed adjust     ----- 100kHz");
  b.back();
  b.wr_msg("IIC Clock speed adjust     ----- pass");
  b.wr_msg("Demod ID               ----- A1");
  const auto shot = save("diagnosis_box.png");
  // The newest message stands on top in colour 15, the one before it 16 pixels lower in colour 7.
  EXPECT_TRUE(screen::text_at(shot, 155, 155, "Demod ID               ----- A1", 15, 1));
  EXPECT_TRUE(screen::text_at(shot, 155, 171, "IIC Clock speed adjust     ----- pass", 7, 1));
  EXPECT_TRUE(screen::text_at(shot, 275, 131, "Initialize", 0, 7));
}

}  // namespace
