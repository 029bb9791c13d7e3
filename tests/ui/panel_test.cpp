/*
 * Drives the panel menu with typed keys and checks the result from the drawn pixels and text.
 * During select a cell's handler reads the queued keys; its result moves the highlight or, when it
 * is -1, ends the run with the index of the current cell. The fixture blanks the screen first and
 * makes a missing key throw, so a selection that would wait forever ends in OutOfKeys. Expected
 * coordinates are worked out from the margins, cell size and gap of each panel.
 */
#include "ui/panel.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui_fixture.h"

namespace {

using namespace uitest;

class Panel : public Screen {};

const char* const kMainNames[] = {" File", " Mode", " Tuner", " Demod IC", " Board", " Option",
                                  " Setup", " Help", " Quit"};

// Records the arguments of every handler call; moves down eight times, then finishes.
std::vector<std::pair<int, int>> g_calls;
// Returns 3, the move-down code, for eight calls and -1 on the ninth. The size is tested after the
// append, so the ninth call sees 9 and finishes on cell 8.
int record_and_walk(int left_edge, int cell_y, int not_used) {
  EXPECT_EQ(not_used, 0);
  g_calls.emplace_back(left_edge, cell_y);
  return g_calls.size() < 9 ? 3 : -1;
}

TEST_F(Panel, MainMenuExampleGeometryAndHandlerArguments) {
  panel p(9, 10, 1, 30, 100, 0);
  p.config_panel(30, 5, 3, 3, 5, 20, 5, 3, 5);
  p.set_item_name(kMainNames);
  for (int i = 0; i < 9; ++i) p.set_item_func(i, record_and_walk);
  // g_calls is global, and record_and_walk counts by its size, so it has to start empty.
  g_calls.clear();
  EXPECT_EQ(p.select(), 8);

  std::vector<std::pair<int, int>> expected;
  // The first argument is the panel's right edge, 30 + 96 = 126. The second is the cell's top: 100
  // + 30 for the top margin, then 20 + 3 for each cell before it.
  for (int k = 0; k < 9; ++k) expected.emplace_back(126, 130 + 23 * k);
  EXPECT_EQ(g_calls, expected);

  // Face 96 x 239 from (30, 100), both corners inclusive.
  EXPECT_TRUE(screen::rect_is(30, 100, 126, 129, 7));
  EXPECT_TRUE(screen::rect_is(30, 100, 32, 339, 7));
  EXPECT_TRUE(screen::rect_is(124, 100, 126, 339, 7));
  EXPECT_TRUE(screen::rect_is(30, 335, 126, 339, 7));
  EXPECT_EQ(platform::pixel(127, 100), 0);
  EXPECT_EQ(platform::pixel(30, 340), 0);
  // Cells 90 x 20 (91 x 21 pixels), 3 apart, text 5 in and 6 down.
  for (int k = 0; k < 8; ++k) {
    const int y = 130 + 23 * k;
    EXPECT_TRUE(screen::rect_is(33, y, 123, y + 5, 3)) << k;
    EXPECT_TRUE(screen::text_at(38, y + 6, kMainNames[k], 0, 3)) << k;
    // A cell of height 20 fills rows y to y + 20, so a gap of 3 leaves two rows of face colour.
    EXPECT_TRUE(screen::rect_is(33, y + 21, 123, y + 22, 7)) << k;
  }
  // The cell that finished stays highlighted.
  EXPECT_TRUE(screen::text_at(38, 130 + 23 * 8 + 6, " Quit", 15, 1));
  p.select_end();
  EXPECT_TRUE(screen::text_at(38, 130 + 23 * 8 + 6, " Quit", 0, 3));
}

TEST_F(Panel, TitleIsCentredAndNeedsRoomAboveTheCells) {
  {
    panel p(2, 10, 1, 30, 100, 0);
    p.config_panel(30, 5, 3, 3, 5, 20, 5, 3, 5);
    p.set_title("Main Menu", 0);
    p.dsp_panel();
    EXPECT_TRUE(screen::text_at(30 + (96 - 72) / 2, 105, "Main Menu", 0, 7));
  }
  EXPECT_TRUE(screen::rect_is(0, 0, 639, 479, 0));  // erased when it went out of scope
  panel low(2, 10, 1, 30, 100, 0);
  // A top margin of 7 is too low for the title, so rows 100 to 106 stay plain face colour down to
  // the first cell at 107.
  low.config_panel(7, 5, 3, 3, 5, 20, 5, 3, 0);
  low.set_title("Main Menu", 0);
  low.dsp_panel();
  EXPECT_TRUE(screen::rect_is(30, 100, 126, 106, 7));
}

TEST_F(Panel, TitleWiderThanThePanelStartsAtItsLeftEdge) {
  panel p(1, 2, 1, 200, 50, 0);  // 46 pixels wide
  p.set_title("A long title", 0);
  p.dsp_panel();
  // Centring the 96-pixel title would give (46 - 96) / 2 = -25, so the start is held at x = 200.
  EXPECT_TRUE(screen::text_at(200, 55, "A lon", 0, 7));
}

TEST_F(Panel, CellHeightBelowTheFontUsesTheFontWithoutInset) {
  panel p(2, 4, 1, 10, 10, 0);
  // Cell height 4 is under the 8-pixel font, so 8 is used and the inset (8 - 8) / 2 is 0.
  p.config_panel(30, 5, 5, 5, 5, 4, 5, 2, 5);
  p.chg_item_name(0, "abcd");
  p.chg_item_name(1, "efgh");
  p.dsp_panel();
  // Cell 0 at (15, 40), 8 high; cell 1 starts 8 + 2 below.
  EXPECT_TRUE(screen::text_at(20, 40, "abcd", 0, 3));
  EXPECT_TRUE(screen::text_at(20, 50, "efgh", 0, 3));
  EXPECT_TRUE(screen::rect_is(15, 49, 57, 49, 7));
}

TEST_F(Panel, NamesAreCopiedAndCutToTheCellWidth) {
  panel p(1, 4, 1, 10, 10, 0);
  std::string name = "ABCDEFG";
  p.chg_item_name(0, name.c_str());
  name = "zzzzzzz";
  EXPECT_STREQ(p.rd_item_name(0), "ABCD");
}

TEST_F(Panel, RenamingAHiddenPanelDrawsNothingUntilShown) {
  panel p(3, 6, 1, 10, 10, 0);
  const uint64_t before = platform::frame_generation();
  p.chg_item_name(1, " Two");
  EXPECT_EQ(platform::frame_generation(), before);
  EXPECT_TRUE(screen::rect_is(0, 0, 639, 479, 0));
  p.dsp_panel();
  // Top 10, margin 30, one cell of 14 with its gap of 2, and inset (14 - 8) / 2 = 3 give y = 59.
  const int y1 = 10 + 30 + 1 * (14 + 2) + 3;
  EXPECT_TRUE(screen::text_at(25, y1, " Two", 0, 3));
  // Shown: a new name redraws that cell, inactive.
  p.act_cell(1);
  p.chg_item_name(1, " 2");
  EXPECT_TRUE(screen::text_at(25, y1, " 2  ", 0, 3));
}

TEST_F(Panel, RenamingTheActiveCellRedrawsItHighlighted) {
  panel p(2, 6, 1, 10, 10, 0);
  p.act_cell_idx = 1;
  // The panel has not been displayed, yet this draws the cell at once, unlike chg_item_name on a
  // hidden panel.
  p.chg_act_name("Act");
  EXPECT_TRUE(screen::text_at(25, 10 + 30 + 16 + 3, "Act", 15, 1));
}

TEST_F(Panel, MovingErasesTheOldPlace) {
  panel p(1, 4, 1, 10, 10, 0);
  p.chg_item_name(0, "here");
  p.dsp_panel();
  p.mov_panel(300, 200);
  EXPECT_TRUE(screen::rect_is(10, 10, 10 + p.panel_width, 10 + p.panel_hight, 0));
  EXPECT_TRUE(screen::text_at(300 + 5 + 10, 200 + 30 + 3, "here", 0, 3));
}

TEST_F(Panel, DestructionPaintsTheRectangleInTheEraseColour) {
  // A background of colour 2 makes the erase colour 6 visible and shows that the erasing stops at
  // the panel's edge.
  setfillstyle(1, 2);
  bar(0, 0, 639, 479);
  int right = 0, bottom = 0;
  {
    panel p(4, 5, 2, 50, 60, 6);
    p.dsp_panel();
    right = 50 + p.panel_width;
    bottom = 60 + p.panel_hight;
  }
  EXPECT_TRUE(screen::rect_is(50, 60, right, bottom, 6));
  EXPECT_EQ(platform::pixel(right + 1, bottom + 1), 2);
}

struct Move {
  int items, columns, from;
  std::string key;
  int to;
};

TEST_F(Panel, NavigationRules) {
  const Move moves[] = {
      // One column: up and down wrap, left and right do nothing.
      {9, 1, 0, kUp, 8},    {9, 1, 8, kDown, 0},  {9, 1, 3, kLeft, 3},  {9, 1, 3, kRight, 3},
      {9, 1, 4, kDown, 5},
      // Two cells side by side: left and right wrap, up and down do nothing.
      {2, 2, 1, kRight, 0}, {2, 2, 0, kLeft, 1},  {2, 2, 0, kUp, 0},    {2, 2, 1, kDown, 1},
      {2, 2, 0, kDown, 0},
      // Three columns of seven: down stops where it would pass the last cell.
      {7, 3, 4, kDown, 4},  {7, 3, 3, kDown, 6},  {7, 3, 1, kUp, 1},    {7, 3, 5, kUp, 2},
      {7, 3, 6, kRight, 0}, {7, 3, 0, kLeft, 6},  {7, 3, 2, kRight, 3},
  };
  for (const auto& m : moves) {
    panel p(m.items, 3, m.columns, 20, 20, 0);
    p.act_cell_idx = static_cast<int16_t>(m.from);
    // The first key makes the move and the 0xFF byte then ends select, so the result is the cell
    // the move reached.
    type(m.key + "\xff");  // default_f turns 0xFF into -1
    EXPECT_EQ(p.select(), m.to) << m.items << " cells, " << m.columns << " columns, from " << m.from;
    // Only the new active cell is highlighted.
    for (int i = 0; i < m.items; ++i) {
      // Leaves the corner of cell i in cell_x and cell_y; that pixel has the cell's background
      // colour, 1 when highlighted and 3 otherwise.
      p.get_cell_and_item_position(i);
      EXPECT_EQ(platform::pixel(p.cell_x, p.cell_y), i == m.to ? 1 : 3) << "cell " << i;
    }
  }
}

TEST_F(Panel, DefaultHandlersNeverFinishButATyped0xFFDoes) {
  panel p(3, 4, 1, 20, 20, 0);
  // None of these keys yields -1 from default_f, so select keeps asking until the queue is empty
  // and the throw gets it out.
  type(kEnter + kEsc + " " + kUp + kDown + kLeft + kRight + kF1 + "a\x7f");
  EXPECT_THROW(p.select(), OutOfKeys);
  type(kDown + "\xff");
  p.act_cell_idx = 0;
  EXPECT_EQ(p.select(), 1);
}

TEST_F(Panel, SelectReturnsTheCellWhoseHandlerFinished) {
  panel p(3, 4, 1, 20, 20, 0);
  for (int i = 0; i < 3; ++i) p.set_item_func(i, ent_exitf);
  // Two Downs reach cell 2, Esc gives 6 and moves nothing, Up goes back to 1 and Enter ends there.
  type(kDown + kDown + kEsc + kUp + kEnter);
  EXPECT_EQ(p.select(), 1);
  EXPECT_EQ(p.act_cell_idx, 1);
  // Where the next run starts.
  type(kEnter);
  EXPECT_EQ(p.select(), 1);
}

// key bytes -> results of default_f, esc_esc_f, ent_esc_esc_f, left_esc_f, left_ent_exitf, ent_esc_f, ent_exitf
TEST_F(Panel, KeyFunctionTable) {
  ifunc fns[] = {default_f, esc_esc_f, ent_esc_esc_f, left_esc_f, left_ent_exitf, ent_esc_f, ent_exitf};
  const struct {
    std::string key;
    int results[7];
  } rows[] = {
      {kEnter, {1, 1, -1, 1, -1, -1, -1}},
      {kEsc, {6, -1, -1, -1, -1, -1, 6}},
      {" ", {7, 32, 32, 32, 32, 32, 32}},
      {kUp, {2, 2, 2, 2, 2, 2, 2}},
      {kDown, {3, 3, 3, 3, 3, 3, 3}},
      {kLeft, {4, 4, 4, -1, -1, 4, 4}},
      {kRight, {5, 5, 5, 5, 5, 5, 5}},
      {kF1, {0, 0, 0, 0, 0, 0, 0}},
      {"x", {'x', 'x', 'x', 'x', 'x', 'x', 'x'}},
      {"\xe0", {-32, -32, -32, -32, -32, -32, -32}},
      {"\b", {8, 8, 8, 8, 8, 8, 8}},
  };
  for (const auto& r : rows)
    for (int f = 0; f < 7; ++f) {
      // Each function reads the key itself, so it is typed anew for every column. The empty queue
      // afterwards shows that both bytes of an extended key were taken.
      type(r.key);
      EXPECT_EQ(fns[f](0, 0, 0), r.results[f]) << "function " << f << ", key byte " << int(uint8_t(r.key[0]));
      EXPECT_EQ(platform::key_pending(), 0);
    }
}

int g_hook_calls = 0;
bool g_key_was_pending = false;
void counting_hook() {
  ++g_hook_calls;
  // A key still waiting here tells that the hook runs before the read, not after it.
  g_key_was_pending = platform::key_pending() != 0;
}

TEST_F(Panel, MonitorHookRunsOnceBeforeEachKeyWhileInstalled) {
  g_hook_calls = 0;
  // One key for each call below: a without a hook, b with it and c after clr_monf, so only b is
  // counted.
  type("abc");
  default_f(0, 0, 0);  // no hook installed: the key is read directly
  EXPECT_EQ(g_hook_calls, 0);
  set_monf(counting_hook);
  EXPECT_EQ(mon_flag, 1);
  left_esc_f(0, 0, 0);
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_TRUE(g_key_was_pending);
  clr_monf();
  EXPECT_EQ(mon_flag, 0);
  ent_exitf(0, 0, 0);
  EXPECT_EQ(g_hook_calls, 1);
  mon();
  EXPECT_EQ(g_hook_calls, 1);
  set_monf(counting_hook);
  mon();
  EXPECT_EQ(g_hook_calls, 2);
}

std::vector<std::pair<int, int>> g_ext_keys;  // scan code, selections running
void ext_hook(int scan) { g_ext_keys.push_back({scan, select_depth()}); }
// Opens a second panel while the outer select is running. When the inner run ends on its cell 0
// this returns -1, which ends the outer run too.
int nested_select_f(int, int, int) {
  panel inner(1, 4, 1, 60, 60, 0);
  inner.set_item_func(0, ent_exitf);
  return inner.select() == 0 ? -1 : 0;
}

TEST_F(Panel, ExtendedKeyHookSeesTheKeysTheFunctionsDoNotMap) {
  g_ext_keys.clear();
  set_ext_key_f(ext_hook);
  type(kF1 + kUp + kF7);
  EXPECT_EQ(default_f(0, 0, 0), 0);
  EXPECT_EQ(default_f(0, 0, 0), 2);
  EXPECT_EQ(left_esc_f(0, 0, 0), 0);
  EXPECT_EQ(g_ext_keys, (std::vector<std::pair<int, int>>{{59, 0}, {65, 0}})) << "arrows are not offered";
  // Inside a selection, and inside one nested in it, the depth says where.
  g_ext_keys.clear();
  panel outer(1, 4, 1, 20, 20, 0);
  outer.set_item_func(0, [](int, int, int) {
    default_f(0, 0, 0);               // F1, read by the outer cell's handler
    return nested_select_f(0, 0, 0);  // F7 and Enter, read by the inner one
  });
  // F1 is recorded at depth 1. F7 gives 0 in the inner panel, which therefore stays open until
  // Enter.
  type(kF1 + kF7 + kEnter);
  EXPECT_EQ(outer.select(), 0);
  EXPECT_EQ(select_depth(), 0);
  EXPECT_EQ(g_ext_keys, (std::vector<std::pair<int, int>>{{59, 1}, {65, 2}}));
  // The hook is global and would otherwise still be installed in later tests.
  set_ext_key_f(nullptr);
}

}  // namespace
