#include "ui/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_fixture.h"

namespace {

using namespace uitest;

class Entry : public Screen {};

// Forms at (100, 100) configured like the tool's one-cell forms: the cell's
// text starts at (115, 124) and typing at column `start` of it.
template <typename Form>
void configure(Form& f) {
  f.config_panel(20, 3, 10, 10, 5, 16, 5, 3, 2);
}
constexpr int kTextX = 115, kTextY = 124;

std::vector<double> g_rates;
int record_rate(double v) {
  g_rates.push_back(v);
  return 0;
}

TEST_F(Entry, SymbolRateExample) {
  const int left_edge = 126, cell_y = 130;
  double symb = 20000000.0;
  entryf f(1, 18, 1, left_edge + 2, cell_y - 10, 0, 9, 10);
  f.config_panel(20, 3, 10, 10, 5, 16, 5, 3, 2);
  f.set_resol(8, 4);
  f.set_title("Symbol Rate [MBaud]", 0);
  f.set_item_val(0, &symb, 1000000, 50000000);
  f.set_item_func(0, left_esc_f);
  f.set_wr_func(0, record_rate);
  g_rates.clear();

  type("27.5" + kEnter + kEsc);
  f.sele_ent();
  EXPECT_EQ(symb, 27500000.0);
  EXPECT_EQ(g_rates, std::vector<double>{27500000.0});
  // Right-aligned in 8 characters, in the inactive colours once the form is left.
  EXPECT_TRUE(screen::text_at(143, 144, " 27.5000", 0, 3));
  EXPECT_STREQ(f.rd_item_name(0), " 27.5000");

  type("60" + kEnter + kEsc);
  f.sele_ent();
  EXPECT_EQ(symb, 27500000.0);
  EXPECT_EQ(g_rates.size(), 1u);
  EXPECT_TRUE(screen::text_at(143, 144, " 27.5000", 0, 3));
}

TEST_F(Entry, AfterSetItemValTheCellShowsMillionsInItsFormat) {
  double rxf = 1500300000.0;
  entryf f(1, 18, 1, 100, 100, 0, 8, 10);
  configure(f);
  f.set_item_val(0, &rxf, 950e6, 2150e6);
  f.dsp();
  EXPECT_TRUE(screen::text_at(kTextX, kTextY, "1500.300", 0, 3));
}

TEST_F(Entry, TypingAsManyCharactersAsAllowedHidesTheCursor) {
  entry f(1, 6, 1, 100, 100, 0, 2, 3);
  configure(f);
  f.set_item_func(0, left_esc_f);
  f.chg_item_name(0, "ff");

  type("1");
  EXPECT_THROW(f.sele_ent(), OutOfKeys);
  // Old text at the left, the typed text from column 3, then the cursor.
  EXPECT_TRUE(screen::text_at(kTextX, kTextY, "ff 1_", 15, 1));

  type("12");
  EXPECT_THROW(f.sele_ent(), OutOfKeys);
  EXPECT_TRUE(screen::text_at(kTextX, kTextY, "ff 12 ", 15, 1));

  type("123");  // the third character is ignored
  EXPECT_THROW(f.sele_ent(), OutOfKeys);
  EXPECT_TRUE(screen::text_at(kTextX, kTextY, "ff 12 ", 15, 1));
}

std::vector<int> g_written;
int accept_to_1f(int v) {
  g_written.push_back(v);
  return v > 0x1f ? 1 : 0;
}

TEST_F(Entry, HexEntryGoesThroughTheWriteCallback) {
  entry f(1, 6, 1, 100, 100, 0, 2, 3);
  configure(f);
  f.set_item_func(0, left_esc_f);
  f.set_wr_func(0, accept_to_1f);
  f.chg_item_name(0, "7");
  g_written.clear();

  type("3f" + kEnter + kEsc);  // refused by the callback: the old text stays
  f.sele_ent();
  EXPECT_EQ(g_written, std::vector<int>{0x3f});
  EXPECT_TRUE(screen::text_at(kTextX, kTextY, "7     ", 0, 3));

  type("1A" + kEnter + kEsc);  // accepted: shown as typed
  f.sele_ent();
  EXPECT_EQ(g_written, (std::vector<int>{0x3f, 0x1a}));
  EXPECT_TRUE(screen::text_at(kTextX, kTextY, "1A    ", 0, 3));
}

TEST_F(Entry, DefaultWriteCallbackAcceptsAnyHexTextAsTyped) {
  entry f(1, 6, 1, 100, 100, 0, 2, 3);
  configure(f);
  f.set_item_func(0, left_esc_f);
  type("0A" + kEnter + kEsc);
  f.sele_ent();
  EXPECT_STREQ(f.rd_item_name(0), "0A");
  EXPECT_TRUE(screen::text_at(kTextX, kTextY, "0A", 0, 3));
}

TEST_F(Entry, BackspaceOverEveryCharacterCancelsTheEdit) {
  entry f(1, 6, 1, 100, 100, 0, 2, 3);
  configure(f);
  f.set_item_func(0, left_esc_f);
  f.set_wr_func(0, accept_to_1f);
  f.chg_item_name(0, "7");
  g_written.clear();
  type("5" + kBackspace + kEsc);
  f.sele_ent();
  EXPECT_TRUE(g_written.empty());
  EXPECT_STREQ(f.rd_item_name(0), "7");

  type("12" + kBackspace + "3" + kEnter + kEsc);
  f.sele_ent();
  EXPECT_EQ(g_written, std::vector<int>{0x13});
}

TEST_F(Entry, FunctionKeysWhileTypingTypeNothing) {
  entry f(1, 6, 1, 100, 100, 0, 2, 3);
  configure(f);
  f.set_item_func(0, left_esc_f);
  f.set_wr_func(0, accept_to_1f);
  g_written.clear();
  // F7's scan code is the byte of "A", a hexadecimal digit.
  type("1" + kF7 + kEnter + kEsc);
  f.sele_ent();
  EXPECT_EQ(g_written, std::vector<int>{1});
}

std::vector<int> g_ints;
int record_int(int v) {
  g_ints.push_back(v);
  return 1;  // the result of an entryi callback does not matter
}

TEST_F(Entry, DecimalEntryWithSignsLettersAndLimits) {
  int value = 7;
  entryi f(1, 8, 1, 100, 100, 0, 4, 0);
  configure(f);
  EXPECT_STREQ(f.rd_item_name(0), "0");
  f.set_item_val(0, &value, -100, 100);
  f.set_item_func(0, left_esc_f);
  f.set_wr_func(0, record_int);
  g_ints.clear();
  const struct {
    std::string typed;
    int value;
    const char* text;
  } steps[] = {
      {"-12", -12, "-12"},   // a leading minus
      {"-1-2", -12, "-12"},  // only digits after it
      {"a5", 0, "0"},        // a letter may start and converts to 0
      {"500", 0, "0"},       // out of limits: refused, nothing called
      {"100", 100, "100"},
  };
  std::vector<int> calls;
  for (const auto& s : steps) {
    type(s.typed + kEnter + kEsc);
    f.sele_ent();
    EXPECT_EQ(value, s.value) << s.typed;
    EXPECT_STREQ(f.rd_item_name(0), s.text) << s.typed;
    if (s.typed != "500") calls.push_back(s.value);
  }
  EXPECT_EQ(g_ints, calls);
}

TEST_F(Entry, FloatingEntryStartsOnADigitAndStopsAtASecondPoint) {
  double v = 1e6;
  entryf f(1, 10, 1, 100, 100, 0, 8, 0);
  configure(f);
  f.set_item_val(0, &v, 0.0, 50e6);
  f.set_item_func(0, left_esc_f);
  type(".5" + kEnter + kEsc);  // "." is no start key: 5 starts the edit
  f.sele_ent();
  EXPECT_DOUBLE_EQ(v, 5e6);
  type("1.2.3" + kEnter + kEsc);
  f.sele_ent();
  EXPECT_DOUBLE_EQ(v, 1.2e6);
  EXPECT_STREQ(f.rd_item_name(0), "   1.200");
  v = 3e6;
  type("b" + kEnter + kEsc);  // letters convert as 0, inside the limits
  f.sele_ent();
  EXPECT_EQ(v, 0.0);
}

TEST_F(Entry, TextEntryLeftDeletesWhileTypingAndLeavesOtherwise) {
  entrys f(1, 18, 1, 100, 100, 0, 8, 10);
  configure(f);
  f.set_item_func(0, left_ent_exitf);
  type("abc" + kLeft + kF1 + kEnter + kEnter);
  f.sele_ent();
  EXPECT_STREQ(f.rd_item_name(0), "ab");

  type("x" + kEsc + "y" + kEnter + kLeft);  // Esc is a character while typing
  f.sele_ent();
  EXPECT_STREQ(f.rd_item_name(0), "x\x1by");

  type("q" + kLeft + kEnter + kLeft);  // every character deleted: cancelled
  f.sele_ent();
  EXPECT_STREQ(f.rd_item_name(0), "x\x1by");
}

TEST_F(Entry, TextEntryStartKeys) {
  entrys f(1, 18, 1, 100, 100, 0, 8, 0);
  configure(f);
  f.set_item_func(0, default_f);
  // Under default_f: an extended key without a meaning (0) and the arrows (2..5)
  // start no edit, Space (7) does; 0xFF ends the form.
  type(kF1 + kUp + " " + "z" + kEnter + "\xff");
  f.sele_ent();
  EXPECT_STREQ(f.rd_item_name(0), "\x07z");
}

int g_hooks = 0;
void count_hook() { ++g_hooks; }

TEST_F(Entry, MonitorHookDoesNotRunWhileTyping) {
  entry f(1, 6, 1, 100, 100, 0, 4, 3);
  configure(f);
  f.set_item_func(0, left_esc_f);
  g_hooks = 0;
  set_monf(count_hook);
  type("123" + kEnter + kEsc);
  f.sele_ent();
  clr_monf();
  EXPECT_EQ(g_hooks, 2);  // before "1" and before Esc
}

TEST_F(Entry, ArrowsMoveBetweenCellsAndTheCursorFollows) {
  entry f(2, 4, 1, 100, 100, 0, 2, 2);
  configure(f);
  f.set_item_func(0, left_esc_f);
  f.set_item_func(1, left_esc_f);
  f.chg_item_name(0, "a0");
  f.chg_item_name(1, "b1");
  type(kDown);
  EXPECT_THROW(f.sele_ent(), OutOfKeys);
  const int y1 = kTextY + 16 + 3;
  EXPECT_TRUE(screen::text_at(kTextX, kTextY, "a0  ", 0, 3));
  EXPECT_TRUE(screen::text_at(kTextX, y1, "b1_ ", 15, 1));
}

int read_1f() { return 0x1f; }
int read_minus() { return -1; }

TEST_F(Entry, RowAndColumnNamesAndReadCallbacks) {
  entry f(4, 3, 2, 100, 100, 0, 2, 0);
  f.config_panel(30, 3, 5, 60, 5, 16, 5, 3, 5);
  f.set_row_name(0, "R0");
  f.set_row_name(1, "R1");
  f.set_col_name(1, "C1");
  f.set_rd_func(0, read_1f);
  f.set_rd_func(3, read_minus);
  f.link_reg();
  f.dsp();
  // Rows centred in the left margin level with the cell text; columns centred over the cells.
  EXPECT_TRUE(screen::text_at(100 + (60 - 16) / 2, 134, "R0", 0, 7));
  EXPECT_TRUE(screen::text_at(100 + (60 - 16) / 2, 134 + 19, "R1", 0, 7));
  EXPECT_TRUE(screen::text_at(100 + 60 + 39 + (34 - 16) / 2, 100 + 35 / 2, "C1", 0, 7));
  EXPECT_TRUE(screen::rect_is(100 + 60 + (34 - 16) / 2, 117, 100 + 60 + (34 - 16) / 2 + 15, 124, 7));
  EXPECT_TRUE(screen::text_at(165, 134, "1f", 0, 3));
  EXPECT_STREQ(f.rd_item_name(1), "0");
  EXPECT_STREQ(f.rd_item_name(3), "fff");  // cut to the cell's 3 characters
}

// Editing draws the form whole: its row and column names stand beside the
// cells from the first key read, whatever was shown before.
TEST_F(Entry, EditingShowsTheRowAndColumnNames) {
  entry f(4, 3, 2, 100, 100, 0, 2, 0);
  f.config_panel(30, 3, 5, 60, 5, 16, 5, 3, 5);
  f.set_row_name(0, "R0");
  f.set_row_name(1, "R1");
  f.set_col_name(1, "C1");
  EXPECT_THROW(f.sele_ent(), OutOfKeys);
  EXPECT_TRUE(screen::text_at(100 + (60 - 16) / 2, 134, "R0", 0, 7));
  EXPECT_TRUE(screen::text_at(100 + (60 - 16) / 2, 134 + 19, "R1", 0, 7));
  EXPECT_TRUE(screen::text_at(100 + 60 + 39 + (34 - 16) / 2, 100 + 35 / 2, "C1", 0, 7));
}

int read_42() { return 42; }
double read_mhz() { return 10.25e6; }

TEST_F(Entry, NumericFormsRefreshFromTheirReadCallbacks) {
  entryi i(1, 8, 1, 100, 100, 0, 4, 0);
  i.set_resol(8, 4);  // an integer form always shows %d
  i.set_rd_func(0, read_42);
  i.link_freg();
  EXPECT_STREQ(i.rd_item_name(0), "42");

  entryf f(1, 8, 1, 300, 100, 0, 4, 0);
  f.set_resol(6, 2);
  f.set_rd_func(0, read_mhz);
  f.link_freg();
  EXPECT_STREQ(f.rd_item_name(0), " 10.25");
}

TEST_F(Entry, TextFormMovesTheHighlightByScanCode) {
  entrys f(3, 4, 1, 100, 100, 0, 4, 0);
  configure(f);
  f.dsp();
  type("P");  // 80: down
  f.mov_cell();
  EXPECT_EQ(f.act_cell_idx, 1);
  type("H");  // 72: up
  f.mov_cell();
  EXPECT_EQ(f.act_cell_idx, 0);
  type("x");
  f.mov_cell();
  EXPECT_EQ(f.act_cell_idx, 0);
}

}  // namespace
