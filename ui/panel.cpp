/*
 * Draws grids of named cells and runs the key loop that moves a highlight among them until a
 * handler ends it. select() calls the highlighted cell's handler, by default one that waits in
 * key_result(), which runs the monitor hook, reads a key and answers with a movement code or -1. A
 * handler may open a further panel, so the panels being selected sit on a stack, which click()
 * searches to turn a mouse click into the keys that reach the same item. Drawing reads position
 * fields shared by the whole panel, so get_cell_and_item_position() has to run first for the cell
 * concerned.
 */
#include "ui/panel.h"


#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/runtime/run.h"
#include "ui/layout.h"

void (*user_mon)() = nullptr;
int mon_flag = 0;

void set_monf(void (*mon_f)()) {
  user_mon = mon_f;
  mon_flag = 1;
}

// Only the flag drops; the pointer stays. typing_mon() tests the same flag, so this silences both
// hooks until the flag is set again.
void clr_monf() { mon_flag = 0; }

void mon() {
  if (mon_flag && user_mon) user_mon();
}

namespace {
void (*typing_mon_f)() = nullptr;
}

void set_typing_monf(void (*mon_f)()) { typing_mon_f = mon_f; }

void typing_mon() {
  if (mon_flag && typing_mon_f) typing_mon_f();
}

namespace {

void (*ext_key_f)(int) = nullptr;
int selecting = 0;
int forms = 0;
std::vector<panel*> selecting_panels;  // innermost last
// The innermost panel's item handler has read no key it acts on (Right,
// Enter, Space) since the panel called it: it waits at its cell, where the
// keys a click stands for mean what they mean to the panel.
bool item_fresh = false;

}  // namespace

void set_ext_key_f(void (*ext_f)(int)) { ext_key_f = ext_f; }
int select_depth() { return selecting; }
SelectionLevel::SelectionLevel() { ++selecting; }
SelectionLevel::~SelectionLevel() { --selecting; }
int form_depth() { return forms; }
FormLevel::FormLevel() { ++forms; }
FormLevel::~FormLevel() { --forms; }

namespace {

enum class Keys { Default, EscEsc, EntEscEsc, LeftEsc, LeftEntExit, EntEsc, EntExit };

constexpr int kEnter = 13;
constexpr int kEsc = 27;
constexpr int kSpace = 32;

// A click on an item of a panel being selected stands for the keys that
// reach it: Esc out of the columns opened inside that panel, Down (or, across
// the cells of a grid, Right) to the item, then what the item acts on, Right
// or Enter. Anywhere else, while a form is open or while the innermost item
// is in a loop of its own (a pick-one panel), it does nothing.
void click() {
  int x = 0, y = 0;
  // take_click() comes first in the test so that the click is fetched even when a form is open or
  // the item is busy and nothing is done with it.
  if (!platform::take_click(&x, &y) || form_depth() > 0 || !item_fresh) return;
  // Searches from the innermost panel outwards, so where panels overlap the one opened last gets
  // the click.
  for (std::size_t level = selecting_panels.size(); level-- > 0;) {
    panel& p = *selecting_panels[level];
    const int item = p.item_at(x, y);
    if (item < 0) continue;
    const bool enter = (p.enter_items >> item) & 1u;
    // True when every item has its bit set: with 4 items the mask is (1 << 4) - 1 = 15.
    const bool all_enter = p.enter_items == (1u << p.total_item) - 1;
    if (p.max_column > 0 && !all_enter) return;  // a grid whose cells open menus: not a click's
    // One Esc for each panel opened inside the one hit. With three panels open and the outermost
    // hit (level 0), that is 3 - 1 - 0 = 2.
    std::string keys(selecting_panels.size() - 1 - level, static_cast<char>(kEsc));
    // Steps go forward only and count on mov_down() in a column, or mov_r() in a grid, wrapping at
    // the end. From item 3 to item 1 of 5: (1 - 3 + 5) % 5 = 3 steps, through 4 and 0 to 1.
    const int steps = (item - p.act_cell_idx + p.total_item) % p.total_item;
    for (int i = 0; i < steps; ++i) {
      // An extended key is two bytes, 0 and then its scan code, just as key_result() reads it
      // back.
      keys += '\0';
      keys += static_cast<char>(p.max_column > 0 ? platform::scan::kRight : platform::scan::kDown);
    }
    if (enter) {
      keys += static_cast<char>(kEnter);
    } else {
      keys += '\0';
      keys += static_cast<char>(platform::scan::kRight);
    }
    // The keys go ahead of those already queued, because they were worked out from the cell
    // highlighted now; an earlier key in between could move it.
    platform::push_keys_front(keys);
    return;
  }
}

// Reads one key and answers with the codes select() acts on. The argument decides which of Enter,
// Esc and Left finish with -1 and which are reported as plain keys; Up, Down and Right mean the
// same in every variant.
int key_result(Keys k) {
  mon();
  const int b = platform::key_read();
  if (b == 0) {
    const int code = platform::key_read();
    switch (code) {
      case platform::scan::kClick: click(); return 0;
      case platform::scan::kUp: return 2;
      case platform::scan::kDown: return 3;
      case platform::scan::kLeft: return (k == Keys::LeftEsc || k == Keys::LeftEntExit) ? -1 : 4;
      case platform::scan::kRight: item_fresh = false; return 5;
      default:
        if (ext_key_f) ext_key_f(code);
        // 0 is a code select() ignores, so after a click or an unmapped key it simply calls the
        // handler again, which then reads any keys click() has queued.
        return 0;
    }
  }
  if (b == kEnter || b == kSpace) {
    // An item that acts on Enter stays at its cell; any other opens something.
    const panel* p = selecting_panels.empty() ? nullptr : selecting_panels.back();
    if (!p || !((p->enter_items >> p->act_cell_idx) & 1u)) item_fresh = false;
  }
  switch (b) {
    case kEnter: return (k == Keys::Default || k == Keys::EscEsc || k == Keys::LeftEsc) ? 1 : -1;
    case kEsc: return (k == Keys::Default || k == Keys::EntExit) ? 6 : -1;
    case kSpace: return k == Keys::Default ? 7 : kSpace;
    // The byte is taken as signed, so 200 comes back as -56.
    default: return static_cast<int8_t>(b);
  }
}

}  // namespace

int default_f(int, int, int) { return key_result(Keys::Default); }
int esc_esc_f(int, int, int) { return key_result(Keys::EscEsc); }
int ent_esc_esc_f(int, int, int) { return key_result(Keys::EntEscEsc); }
int left_esc_f(int, int, int) { return key_result(Keys::LeftEsc); }
int left_ent_exitf(int, int, int) { return key_result(Keys::LeftEntExit); }
int ent_esc_f(int, int, int) { return key_result(Keys::EntEsc); }
int ent_exitf(int, int, int) { return key_result(Keys::EntExit); }

namespace ui {

void out_of_memory() {
  std::fputs("Unable to allocate memory\n", stdout);
  platform::end_run(1);
}

// The slot needs max_chars + 1 bytes, since the terminator goes after the last byte copied. Longer
// text is cut: "Level" with a limit of 3 becomes "Lev".
void copy_name(char* slot, const char* text, int max_chars) {
  int n = 0;
  if (text)
    while (n < max_chars && text[n]) {
      slot[n] = text[n];
      ++n;
    }
  slot[n] = '\0';
}

}  // namespace ui

// Measures the current font for the cell sizes, so the text settings must be in place before a
// panel is built. An hrz_item of 0 or less counts as one column.
panel::panel(int item_no, int str_leng, int hrz_item, int x, int y, int back_color)
    : act_cell_idx(0),
      total_item(static_cast<int16_t>(item_no)),
      char_h(static_cast<int16_t>(textheight("H"))),
      char_w(static_cast<int16_t>(textwidth("W"))),
      x0(static_cast<int16_t>(x)),
      y0(static_cast<int16_t>(y)),
      item_x(0),
      item_y(0),
      max_column(static_cast<int16_t>((hrz_item > 0 ? hrz_item : 1) - 1)),
      max_row(0),
      title_t_margin(5),
      cell_width(0),
      cell_hight(0),
      title_color(0),
      p_t_marg(30),
      p_l_marg(5),
      char_h_marg(10),
      cell_h_space(5),
      cell_v_space(2),
      char_v_marg(3),
      item_func(nullptr),
      cell_x(0),
      cell_y(0),
      panel_width(0),
      panel_hight(0),
      panel_on_flag(0),
      act_char_color(15),
      p_b_marg(5),
      p_r_marg(5),
      back_panel_color(static_cast<int16_t>(back_color)),
      panel_color(7),
      cell_color(3),
      act_cell_color(1),
      char_color(0),
      max_char(static_cast<int16_t>(str_leng > 0 ? str_leng : 0)),
      index(0),
      column(0),
      row(0),
      item_arry(nullptr),
      name_arry(nullptr),
      title_arry{},
      title_x0(0),
      title_y0(0) {
  // Rounds up so that a part-filled last row counts: 7 items in 3 columns give (7 + 2) / 3 = 3
  // rows, and max_row is the last row's index, 2.
  const int rows = (total_item + columns() - 1) / columns();
  max_row = static_cast<int16_t>(rows - 1);
  cell_hight = static_cast<int16_t>(char_h + 2 * char_v_marg);
  layout();
  if (get_name_area() != 0 || get_work_area() != 0) ui::out_of_memory();
  for (int i = 0; i < total_item; ++i) {
    // The names share one block, each in a slot of max_char + 1 bytes, so item i starts at i *
    // (max_char + 1).
    item_arry[i] = name_arry + static_cast<std::size_t>(i) * (max_char + 1);
    item_arry[i][0] = '\0';
    item_func[i] = default_f;
  }
}

// Destroying a panel also paints over its rectangle, so the screen must still be usable then.
panel::~panel() { era_panel(); }

int panel::get_name_area() {
  const std::size_t n = total_item > 0 ? static_cast<std::size_t>(total_item) : 0;
  // The extra byte keeps the block non-empty with no items. A failed allocation gives null here
  // instead of throwing, and the constructor ends the program on the resulting -1.
  name_point.reset(new (std::nothrow) char[n * (max_char + 1) + 1]);
  name_arry = name_point.get();
  return name_arry ? 0 : -1;
}

int panel::get_work_area() {
  const std::size_t n = total_item > 0 ? static_cast<std::size_t>(total_item) : 0;
  point.reset(new (std::nothrow) char*[n + 1]);
  item_arry = point.get();
  item_func_p.reset(new (std::nothrow) ifunc[n + 1]);
  item_func = item_func_p.get();
  return (item_arry && item_func) ? 0 : -1;
}

// Derives the sizes from the margins and max_char. With 10 characters 8 pixels wide and margins of
// 10, a cell is 10 * 8 + 20 = 100 wide; two columns with gaps and side margins of 5 make a panel
// of 5 + 200 + 5 + 5 = 215.
void panel::layout() {
  cell_width = static_cast<int16_t>(max_char * char_w + 2 * char_h_marg);
  panel_width = ui::grid_extent(p_l_marg, columns(), cell_width, cell_h_space, p_r_marg);
  panel_hight = ui::grid_extent(p_t_marg, max_row + 1, cell_hight, cell_v_space, p_b_marg);
  place_title();
}

void panel::place_title() {
  title_x0 = ui::centred_title_x(x0, panel_width, title_arry, char_w);
  title_y0 = static_cast<int16_t>(y0 + title_t_margin);
}

// Draws nothing. Use it before the panel is shown: afterwards era_panel() would clear by the new
// size, and dsp_panel() does not repaint the background of a panel already on screen.
void panel::config_panel(int p_top, int p_btm, int p_right, int p_left, int str_hrz, int cell_h, int cell_hrz,
                         int cell_ver, int title_top) {
  p_t_marg = static_cast<int16_t>(p_top);
  p_b_marg = static_cast<int16_t>(p_btm);
  p_r_marg = static_cast<int16_t>(p_right);
  p_l_marg = static_cast<int16_t>(p_left);
  char_h_marg = static_cast<int16_t>(str_hrz);
  cell_h_space = static_cast<int16_t>(cell_hrz);
  cell_v_space = static_cast<int16_t>(cell_ver);
  title_t_margin = static_cast<int16_t>(title_top);
  // A cell is kept at least as high as the text. Otherwise the spare height is halved above and
  // below: 20 for text 8 high leaves a margin of 6.
  if (cell_h < char_h) {
    cell_hight = char_h;
    char_v_marg = 0;
  } else {
    cell_hight = static_cast<int16_t>(cell_h);
    char_v_marg = static_cast<int16_t>((cell_h - char_h) / 2);
  }
  layout();
}

void panel::set_color(int panel_back, int dis_cell, int act_cell, int dis_str, int act_str) {
  panel_color = static_cast<int16_t>(panel_back);
  cell_color = static_cast<int16_t>(dis_cell);
  act_cell_color = static_cast<int16_t>(act_cell);
  char_color = static_cast<int16_t>(dis_str);
  act_char_color = static_cast<int16_t>(act_str);
}

void panel::set_title(const char* title, int color) {
  ui::copy_name(title_arry, title, sizeof title_arry - 1);
  title_color = static_cast<int16_t>(color);
  place_title();
}

void panel::chg_item_name(int item_index, const char* new_name) {
  ui::copy_name(item_arry[item_index], new_name, max_char);
  // Draws the cell in its normal colours even if it is the highlighted one; chg_act_name() is the
  // call that keeps the highlight.
  if (panel_on_flag) wr_cell(item_index);
}

void panel::chg_act_name(const char* new_name) {
  ui::copy_name(item_arry[act_cell_idx], new_name, max_char);
  act_cell(act_cell_idx);
}

// Points into the panel's own storage, so the text changes with later renames and is gone once the
// panel is destroyed.
char* panel::rd_item_name(int item_index) { return item_arry[item_index]; }

void panel::set_item_name(const char* const* func_name) {
  for (int i = 0; i < total_item; ++i) ui::copy_name(item_arry[i], func_name[i], max_char);
}

void panel::set_item_func(int item_index, int (*item_f)(int, int, int)) { item_func[item_index] = item_f; }

void panel::dsp_panel() {
  // Background and title are painted only when the panel comes up; later calls just rewrite the
  // cells. All cells get normal colours, so the highlight has to be drawn again afterwards.
  if (!panel_on_flag) {
    setfillstyle(1, panel_color);
    bar(x0, y0, x0 + panel_width, y0 + panel_hight);
    if (p_t_marg >= char_h) {
      setcolor(title_color);
      outtextxy(title_x0, title_y0, title_arry);
    }
  }
  panel_on_flag = 1;
  for (index = 0; index < total_item; ++index) wr_cell(index);
}

// Fills the area with the background colour; whatever was on the screen before the panel is not
// brought back.
void panel::era_panel() {
  panel_on_flag = 0;
  setfillstyle(1, back_panel_color);
  bar(x0, y0, x0 + panel_width, y0 + panel_hight);
}

void panel::mov_panel(int x, int y) {
  // The old place must be cleared before x0 and y0 change, as era_panel() works from them. It also
  // resets panel_on_flag, which makes dsp_panel() paint the background at the new place.
  era_panel();
  x0 = static_cast<int16_t>(x);
  y0 = static_cast<int16_t>(y);
  place_title();
  dsp_panel();
}

void panel::get_row_column(int i) {
  column = static_cast<int16_t>(i % columns());
  row = static_cast<int16_t>(i / columns());
}

void panel::get_cell_and_item_position(int i) {
  get_row_column(i);
  cell_x = static_cast<int16_t>(x0 + p_l_marg + column * (cell_width + cell_h_space));
  cell_y = static_cast<int16_t>(y0 + p_t_marg + row * (cell_hight + cell_v_space));
  item_x = static_cast<int16_t>(cell_x + char_h_marg);
  item_y = static_cast<int16_t>(cell_y + char_v_marg);
}

// Only draws: act_cell_idx is left alone, and the mov_ methods update it between wr_cell() on the
// old cell and act_cell() on the new.
void panel::act_cell(int cell_no) {
  get_cell_and_item_position(cell_no);
  setfillstyle(1, act_cell_color);
  bar(cell_x, cell_y, cell_x + cell_width, cell_y + cell_hight);
  setcolor(act_char_color);
  outtextxy(item_x, item_y, item_arry[cell_no]);
}

void panel::wr_cell(int cell_no) {
  get_cell_and_item_position(cell_no);
  setfillstyle(1, cell_color);
  bar(cell_x, cell_y, cell_x + cell_width, cell_y + cell_hight);
  setcolor(char_color);
  outtextxy(item_x, item_y, item_arry[cell_no]);
}

void panel::mov_r() {
  if (max_column == 0) return;
  wr_cell(act_cell_idx);
  // In a grid this runs on from the end of one row to the start of the next, and from the last
  // item to the first.
  act_cell_idx = static_cast<int16_t>(act_cell_idx + 1 >= total_item ? 0 : act_cell_idx + 1);
  act_cell(act_cell_idx);
}

void panel::mov_l() {
  if (max_column == 0) return;
  wr_cell(act_cell_idx);
  act_cell_idx = static_cast<int16_t>(act_cell_idx == 0 ? total_item - 1 : act_cell_idx - 1);
  act_cell(act_cell_idx);
}

void panel::mov_up() {
  int next = 0;
  if (max_column == 0) {
    next = act_cell_idx == 0 ? total_item - 1 : act_cell_idx - 1;
  } else {
    next = act_cell_idx - columns();
    // A grid stops at its top row, where a single column wraps round to the last item.
    if (next < 0) return;
  }
  wr_cell(act_cell_idx);
  act_cell_idx = static_cast<int16_t>(next);
  act_cell(act_cell_idx);
}

void panel::mov_down() {
  int next = 0;
  if (max_column == 0) {
    next = act_cell_idx + 1 >= total_item ? 0 : act_cell_idx + 1;
  } else {
    next = act_cell_idx + columns();
    // Stops where no item lies below: with 7 items in 3 columns, Down from item 5 would give 8,
    // past the last index 6.
    if (next > total_item - 1) return;
  }
  wr_cell(act_cell_idx);
  act_cell_idx = static_cast<int16_t>(next);
  act_cell(act_cell_idx);
}

int panel::item_at(int x, int y) {
  int hit = -1;
  for (int i = 0; i < total_item && hit < 0; ++i) {
    get_cell_and_item_position(i);
    if (x >= cell_x && x <= cell_x + cell_width && y >= cell_y && y <= cell_y + cell_hight) hit = i;
  }
  // The search overwrote the shared position fields, so they are set back to the highlighted cell.
  get_cell_and_item_position(act_cell_idx);
  return hit;
}

// Runs until a handler answers -1 and returns the index of the cell it ended on. The panel stays
// drawn with its highlight; select_end() takes the highlight off.
int panel::select() {
  const SelectionLevel nested;
  struct Selecting {
    explicit Selecting(panel* p) { selecting_panels.push_back(p); }
    ~Selecting() {
      selecting_panels.pop_back();
      item_fresh = false;  // back in the handler that opened this panel
    }
  } const selecting_this(this);
  dsp_panel();
  act_cell(act_cell_idx);
  while (true) {
    // The position is worked out anew each time round, because a move or a redraw inside the
    // handler may have left another cell's, and cell_y is passed on below.
    get_cell_and_item_position(act_cell_idx);
    item_fresh = true;
    // Only the low eight bits count, as signed, so a handler that returns 255 ends the selection
    // like -1.
    const int code = static_cast<int8_t>(item_func[act_cell_idx](x0 + panel_width, cell_y, 0));
    switch (code) {
      case -1: return act_cell_idx;
      case 2: mov_up(); break;
      case 3: mov_down(); break;
      case 4: mov_l(); break;
      case 5: mov_r(); break;
      default: break;
    }
  }
}

void panel::select_end() { wr_cell(act_cell_idx); }
