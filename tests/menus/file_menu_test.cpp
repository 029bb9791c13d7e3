// The File sub-menu. The main menu calls file_if with (126, 130); the
// sub-menu stands at (128, 130), 100 pixels wide, so Save is called with
// (228, 133) and Load with (228, 152).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/config_file.h"
#include "platform/files/files.h"
#include "menu_rig.h"
#include "menus/file_menu.h"
#include "menus/menu_common.h"

using namespace keys;

namespace {
constexpr int kSaveY = 133, kLoadY = 152;

::testing::AssertionResult info_shows(int cell, const std::string& text) {
  return screen::text_at(554, 44 + 21 * cell, text, 15, 1);
}

std::vector<std::string> cnf_files() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().extension() == ".cnf") out.push_back(e.path().filename().string());
  return out;
}

// Save form at (230, 133): title at (252, 135), typing cell text at (240, 157).
void expect_save_form() {
  EXPECT_TRUE(screen::text_at(252, 135, "Enter file name", 0, 7));
  EXPECT_TRUE(screen::rect_is(235, 153, 235 + 153, 153 + 16, 3)) << "an empty cell";
}
}  // namespace

TEST(FileName, CheckedAndCompleted) {
  struct Case {
    const char* typed;
    int result;
    const char* completed;  // for result 0
  };
  const Case cases[] = {
      {"abc", 0, "abc.cnf"},   {"7", 0, "7.cnf"},             {"Ab12cD34", 0, "Ab12cD34.cnf"}, {"abcdefghij", 0, "abcdefgh.cnf"},
      {"last1", 0, "last1.cnf"}, {"LAST", -1, nullptr},         {"Default", -1, nullptr},
      {"a-b", 1, nullptr},     {"ab c", 1, nullptr},          {"abc.cnf", 1, nullptr},
  };
  for (const auto& c : cases) {
    char name[64];
    std::strcpy(name, c.typed);
    EXPECT_EQ(chk_cnf_fname(name), c.result) << c.typed;
    if (c.completed) {
      EXPECT_STREQ(name, c.completed);
    }
  }
}

// A panel's face between its edges and its cells, and black just outside its
// right and bottom edges. The title's rows (8 high, `title_top` down) are left
// out: a wide title runs into the side margins.
struct Frame {
  const char* what;
  int x0, y0, x1, y1;     // the panel, inclusive
  int left, top, right, bottom;  // face pixels between edge and cells
  int title_top;          // -1: no title
};

void expect_frame(const Frame& f) {
  SCOPED_TRACE(f.what);
  const int top_from = f.title_top < 0 ? f.y0 : f.y0 + f.title_top + 8;
  if (f.title_top > 0) {
    EXPECT_TRUE(screen::rect_is(f.x0, f.y0, f.x1, f.y0 + f.title_top - 1, 7)) << "above the title";
  }
  EXPECT_TRUE(screen::rect_is(f.x0, top_from, f.x1, f.y0 + f.top - 1, 7)) << "top margin";
  EXPECT_TRUE(screen::rect_is(f.x0, top_from, f.x0 + f.left - 1, f.y1, 7)) << "left margin";
  EXPECT_TRUE(screen::rect_is(f.x1 - f.right + 1, top_from, f.x1, f.y1, 7)) << "right margin";
  EXPECT_TRUE(screen::rect_is(f.x0, f.y1 - f.bottom + 1, f.x1, f.y1, 7)) << "bottom margin";
  EXPECT_FALSE(screen::rect_is(f.x0 + f.left, f.y0 + f.top, f.x0 + f.left, f.y0 + f.top, 7)) << "a cell starts there";
  EXPECT_TRUE(screen::rect_is(f.x1 + 1, f.y0, f.x1 + 1, f.y1, 0)) << "right of the panel";
  EXPECT_TRUE(screen::rect_is(f.x0, f.y1 + 1, f.x1, f.y1 + 1, 0)) << "under the panel";
}

TEST(FilePanels, MarginsAndEdges) {
  MenuRig rig;
  write_text_file("one.cnf", "");
  write_text_file("two.cnf", "");
  // The sub-menu: two 90-pixel cells; the Save form: a title and one typing
  // cell; the Load list: a title and two 74-pixel cells.
  int seen = 0;
  rig.then([&] { expect_frame({"File", 128, 130, 228, 171, 5, 3, 5, 3, -1}), ++seen; }, right);
  rig.then([&] { expect_frame({"Save", 230, 133, 394, 172, 5, 20, 5, 3, 2}), ++seen; }, down);
  rig.then([&] { expect_frame({"Load", 230, 137, 364, 137 + 25 + 2 * 16 + 3 + 10, 30, 25, 30, 10, 2}), ++seen; },
           esc + esc + esc);
  try {
    file_if(126, 130, 0);
  } catch (const OutOfKeys&) {
  }
  EXPECT_EQ(seen, 3) << "every panel was looked at";
}

TEST(Save, TypedNameIsSavedAndReported) {
  MenuRig rig;
  rig.then([] {
    expect_save_form();
    MenuRig::save_shot("file_save_form");
  }, right + "abc" + enter + enter);
  EXPECT_EQ(fsv_if(228, kSaveY, 0), -1);
  EXPECT_EQ(cnf_files(), std::vector<std::string>{"abc.cnf"});
  EXPECT_EQ(read_text_file("abc.cnf").rfind("#IIC_MODE\tTHROUGH\n", 0), 0u);
  EXPECT_TRUE(rig.shown_during_delay(240, 137, "abc.cnf", 0, 7));
  EXPECT_TRUE(rig.shown_during_delay(240, 156, "   Success", 0, 7));
  EXPECT_TRUE(screen::rect_is(230, 130, 393, 190, 0)) << "everything erased";
}

TEST(Save, AOneCharacterNameIsANameToo) {
  MenuRig rig;
  rig.keys(right + "7" + enter + enter);
  EXPECT_EQ(fsv_if(228, kSaveY, 0), -1);
  EXPECT_EQ(cnf_files(), std::vector<std::string>{"7.cnf"});
  EXPECT_TRUE(rig.shown_during_delay(240, 156, "   Success", 0, 7));
}

TEST(Save, ReservedAndBadNamesAreRefusedWithACaution) {
  struct Case {
    std::string typed;
    std::string message;
    std::string then;  // key after the caution
    int result;
  };
  const Case cases[] = {
      {"LAST", "Invalid name", up, 2},
      {"default", "Invalid name", esc, -1},
      {"a-b", "Bad file name", space, 7},  // any other key goes back to the File menu
  };
  for (const auto& c : cases) {
    MenuRig rig;
    rig.keys(right + c.typed + enter + enter);
    rig.then([] { expect_save_form(); }, c.then);
    EXPECT_EQ(fsv_if(228, kSaveY, 0), c.result) << c.typed;
    EXPECT_TRUE(rig.shown_during_delay(240, 137, "  Caution !", 0, 7)) << c.typed;
    EXPECT_TRUE(rig.shown_during_delay(240, 156, c.message, 0, 7)) << c.typed;
    EXPECT_TRUE(cnf_files().empty()) << c.typed;
  }
}

TEST(Save, EmptyNameWritesNothing) {
  MenuRig rig;
  rig.keys(right + enter + down);
  EXPECT_EQ(fsv_if(228, kSaveY, 0), 3);
  EXPECT_TRUE(cnf_files().empty());
  EXPECT_TRUE(rig.still_screens().empty()) << "no note";
}

TEST(Save, ExistingFileAsksBeforeOverwriting) {
  MenuRig rig;
  write_text_file("abc.cnf", "old\n");
  rig.keys(right + "abc" + enter + enter);
  rig.then([] {
    const char* lines[] = {"File \"abc.cnf\"", "   already exists.", "    Overwrite ?", " Yes [Y] or No [N]"};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(screen::text_at(240, 137 + 19 * i, lines[i], 0, 7)) << i;
    MenuRig::save_shot("file_overwrite");
  }, esc + left + "q" + "N");  // only y/Y/n/N answer
  // Straight back to typing, the cell empty, the cursor at the typing column.
  rig.then([] {
    EXPECT_TRUE(screen::text_at(252, 135, "Enter file name", 0, 7));
    EXPECT_TRUE(screen::text_at(240 + 80, 157, "_", 15, 1));
    EXPECT_TRUE(screen::rect_is(240, 157, 240 + 79, 164, 1)) << "no old text";
    EXPECT_EQ(read_text_file("abc.cnf"), "old\n");
  }, "abc" + enter + enter);
  rig.then([] {}, "y");
  EXPECT_EQ(fsv_if(228, kSaveY, 0), -1);
  EXPECT_EQ(read_text_file("abc.cnf").rfind("#IIC_MODE", 0), 0u) << "overwritten";
  EXPECT_TRUE(rig.shown_during_delay(240, 137, "abc.cnf", 0, 7));
  EXPECT_TRUE(rig.shown_during_delay(240, 156, "   Success", 0, 7));
}

TEST(Save, ANameLinkedToAFifoIsNotStoredAndTheFifoStays) {
  MenuRig rig;
  ASSERT_EQ(::mkfifo("pipe", 0644), 0);
  std::filesystem::create_symlink("pipe", "s.cnf");
  rig.keys(right + "s" + enter + enter);
  EXPECT_EQ(fsv_if(228, kSaveY, 0), 1);
  EXPECT_TRUE(rig.shown_during_delay(240, 137, "  Caution !", 0, 7));
  EXPECT_TRUE(rig.shown_during_delay(240, 156, "Can not store", 0, 7));
  EXPECT_TRUE(std::filesystem::is_fifo("pipe"));
  EXPECT_TRUE(std::filesystem::is_symlink("s.cnf"));
}

TEST(YesNo, AnExtendedKeyIsNoAnswerEvenWhenItsScanCodeLooksLikeOne) {
  MenuRig rig;
  // Alt+F7 and Alt+2 come as 0 and the scan codes 110 ('n') and 121 ('y').
  rig.keys(std::string("\0n", 2) + "y");
  EXPECT_TRUE(ask_yes_no());
  rig.keys(std::string("\0y", 2) + "N");
  EXPECT_FALSE(ask_yes_no());
}

TEST(Load, ListsTheFirstFifteenByNameWithoutLast) {
  MenuRig rig;
  for (int i = 0; i < 16; ++i) write_text_file("c" + std::to_string(i) + ".cnf", "");
  write_text_file("B.cnf", "");
  write_text_file("a.cnf", "");
  write_text_file("LAST.cnf", "");
  // Without regard to case: byte order would put B before a.
  const std::vector<std::string> expected{"a",   "B",   "c0", "c1", "c10", "c11", "c12", "c13",
                                          "c14", "c15", "c2", "c3", "c4",  "c5",  "c6"};
  // List at (230, 137), 15 cells: names at (265, 166 + 19i).
  rig.then([&] {
    EXPECT_TRUE(screen::text_at(230 + (134 - 88) / 2, 139, "Config File", 0, 7));
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(screen::text_at(265, 166 + 19 * i, expected[i], 0, 3)) << i;
    const int bottom = 137 + 25 + 15 * 16 + 14 * 3 + 10;
    EXPECT_TRUE(screen::rect_is(230, bottom, 364, bottom, 7));
    EXPECT_TRUE(screen::rect_is(230, bottom + 1, 364, bottom + 1, 0)) << "no sixteenth";
    MenuRig::save_shot("file_load_list");
  }, right + up);
  rig.then([&] {
    EXPECT_TRUE(screen::text_at(265, 166 + 19 * 14, expected[14], 15, 1)) << "Up on the first";
    EXPECT_TRUE(screen::text_at(265, 166, expected[0], 0, 3));
  }, down + down);
  rig.then([&] { EXPECT_TRUE(screen::text_at(265, 166 + 19, expected[1], 15, 1)); }, esc);
  EXPECT_EQ(fld_if(228, kLoadY, 0), 6);
}

TEST(Load, EscInTheListReopensItOnTheFirstFile) {
  MenuRig rig;
  write_text_file("one.cnf", "");
  write_text_file("two.cnf", "");
  // Into the File menu (Save's form waits), down to Load, into the list,
  // down a name, out with Esc: Load is called again.
  rig.keys(right + down + right + down + esc);
  rig.then([] {}, right);
  rig.then([] {
    // The top rows of the two cells: no text there.
    EXPECT_TRUE(screen::rect_is(260, 162, 260 + 73, 162 + 3, 1)) << "first name highlighted";
    EXPECT_TRUE(screen::rect_is(260, 181, 260 + 73, 181 + 3, 3));
  }, left + left + up);  // out of the list, out of Load, then leave the menu
  EXPECT_EQ(file_if(126, 130, 0), 2);
}

TEST(Load, NoFileShowsANotice) {
  MenuRig rig;
  rig.then([] {
    EXPECT_TRUE(screen::text_at(255, 156, "No file", 0, 7));
    MenuRig::save_shot("file_no_file");
  }, right + left);
  EXPECT_EQ(fld_if(228, kLoadY, 0), -1);
  rig.keys(down);
  EXPECT_EQ(fld_if(228, kLoadY, 0), 3);
}

TEST(Load, LoadResetsWritesEveryRegisterAndTunes) {
  MenuRig rig;
  symb_rate = 27500000;
  ASSERT_EQ(pll5659.direct(1234e6), 0);
  ASSERT_EQ(wr_demodf("cfg.cnf"), 0);
  symb_rate = 21096000;
  ASSERT_EQ(pll5659.direct(1000e6), 0);
  rig.bench().clear_trace();

  rig.keys(right + enter);
  EXPECT_EQ(fld_if(228, kLoadY, 0), -1);
  EXPECT_TRUE(rig.shown_during_delay(240, 137, "cfg.cnf", 0, 7));
  EXPECT_TRUE(rig.shown_during_delay(240, 156, "  Success", 0, 7));
  EXPECT_TRUE(screen::rect_is(230, 130, 362, 171, 0)) << "the note is gone when the load is done";

  const auto trace = rig.bench().trace_text();
  auto at = [&](const std::string& prefix, int from = 0) {
    for (int i = from; i < int(trace.size()); ++i)
      if (trace[i].rfind(prefix, 0) == 0) return i;
    return -1;
  };
  const int reset = at("RST 0"), released = at("RST 1", reset + 1);
  ASSERT_GE(reset, 0);
  EXPECT_GT(released, reset);
  for (const char* block : {"S d0+ 01+", "S d0+ 1c+", "S d0+ 28+", "S d0+ 31+"}) {
    EXPECT_GT(at(block), released) << block;
  }
  EXPECT_EQ(symb_rate, 27500000);
  EXPECT_EQ(rig.module().tuner()->lo_hz(), 1234e6);
  EXPECT_TRUE(info_shows(2, "27.5000"));
  EXPECT_TRUE(info_shows(0, "1234.000"));
}

// The last slot of the list holds the longest name a slot takes: it is
// loaded by its whole name (a slot one byte short would cut it, or run over
// the list into whatever follows it).
TEST(Load, TheFifteenthSlotHoldsALongestNameWhole) {
  MenuRig rig;
  for (int i = 0; i < 14; ++i) write_text_file("a" + std::to_string(i) + ".cnf", "");
  symb_rate = 27500000;
  ASSERT_EQ(wr_demodf("zzzzzzzzzzzz.cnf"), 0);  // 12 characters and the terminator: 13
  symb_rate = 21096000;
  std::string downs;
  for (int i = 0; i < 14; ++i) downs += down;
  rig.keys(right + downs + enter);
  EXPECT_EQ(fld_if(228, kLoadY, 0), -1);
  EXPECT_TRUE(rig.shown_during_delay(240, 156, "  Success", 0, 7));
  EXPECT_EQ(symb_rate, 27500000) << "the fifteenth file was loaded";
}

// What the file layer refuses reaches the user as a note or a notice.
TEST(FileFailures, ShownAndNothingElseHappens) {
  {
    MenuRig rig;
    platform::FileFaults f;
    f.open_replace = EACCES;
    platform::inject_file_faults(f);
    rig.keys(right + "abc" + enter + enter);
    EXPECT_EQ(fsv_if(228, kSaveY, 0), 1) << "Save is called again";
    EXPECT_TRUE(rig.shown_during_delay(240, 137, "  Caution !", 0, 7));
    EXPECT_TRUE(rig.shown_during_delay(240, 156, "Can not store", 0, 7));
    EXPECT_TRUE(cnf_files().empty());
  }
  {
    MenuRig rig;
    write_text_file("cfg.cnf", "#SYMBOL_RATE\t5000000\n");
    platform::FileFaults f;
    f.open_read = ENOENT;
    platform::inject_file_faults(f);
    rig.keys(right + enter);
    EXPECT_EQ(fld_if(228, kLoadY, 0), -1);
    EXPECT_TRUE(rig.shown_during_delay(240, 137, " Caution !", 0, 7));
    EXPECT_TRUE(rig.shown_during_delay(240, 156, "Can not load", 0, 7));
    EXPECT_TRUE(rig.trace_with("RST").empty()) << "no reset";
    EXPECT_TRUE(rig.trace_with("S d0").empty()) << "no registers written";
    EXPECT_EQ(symb_rate, 21096000);
  }
  {
    MenuRig rig;
    write_text_file("cfg.cnf", "");
    platform::FileFaults f;
    f.search = EIO;
    platform::inject_file_faults(f);
    // The notice is 12 characters wide: panel (230, 149), text at (255, 156).
    rig.then([] {
      EXPECT_TRUE(screen::text_at(255, 156, "Can't open!", 0, 7));
      EXPECT_TRUE(screen::rect_is(230 + 20 + 12 * 8 + 10 + 20, 149, 230 + 20 + 12 * 8 + 10 + 20, 149 + 22, 7));
    }, esc);
    EXPECT_EQ(fld_if(228, kLoadY, 0), -1);
  }
}
