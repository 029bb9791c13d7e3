/*
 * Lets the user load a channel table from a map file, choose the bus path of the SP5659, set the
 * tuner IF and switch synthesizers, each in a handler that draws a panel and then works on keys. A
 * handler returns a key code for the surrounding menu, or 1 when its work has ended the menu.
 * Loading a table and switching synthesizers meet in convert_question(), since both can pair a
 * table with a synthesizer that cannot use it.
 */
#include "menus/table_menu.h"

#include <cstdio>

#include "files/map_file.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "menus/menu_common.h"
#include "platform/runtime/clock.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace {

using namespace menu_key;

constexpr int map_slots = 10;
constexpr int slot_len = 13;

// List cell of the map file loaded last; moves only after a successful load.
int table_last_cell = 0;

// Offers to replace the rows of d's table that this synthesizer cannot use
// by its defaults. `second_line` names what does not match.
template <class Driver>
void convert_question(Driver& d, int left_edge, int y, panel& beneath, const char* second_line,
                      const char* third_line) {
  // chk_chtab(0) only asks; chk_chtab(1) below does the replacing. A table that fits brings up no
  // question.
  if (d.chk_chtab(0) == 0) return;
  panel question(6, 17, 1, left_edge + 2, y, 0);
  question.config_panel(3, 3, 5, 5, 5, 16, 5, 3, 2);
  question.set_color(7, 7, 7, 0, 0);
  question.chg_item_name(0, "    Caution !");
  question.chg_item_name(1, second_line);
  question.chg_item_name(2, third_line);
  question.chg_item_name(3, "Convert the map ");
  question.chg_item_name(4, "into the default?");
  question.chg_item_name(5, "      y/n");
  beneath.era_panel();
  question.dsp_panel();
  if (ask_yes_no()) d.chk_chtab(1);
  question.era_panel();
}

// The question comes first, so that channel 1 is picked from the table as converted and the
// frequency shown is read after that.
template <class Driver>
void after_map_load(Driver& d, int left_edge, int cell_y, panel& beneath) {
  convert_question(d, left_edge, cell_y - 22, beneath, "This file doesn't", "macth with PLL.");
  d.ch_no(1);
  show_rx(d.rd_rxfrq());
}

}  // namespace

int ld_tab_if(int left_edge, int cell_y, int /*not_used*/) {
  char names[map_slots * slot_len] = {};
  const int n = get_map_list(names);

  if (n <= 0) return no_file_note(n, left_edge, cell_y);

  // Each row past the fifth lifts the panel by 16 more: 5 files give -15, 8 give -(16 * 3 + 15) =
  // -63.
  const int off = n < 6 ? -15 : -(16 * (n - 5) + 15);
  panel list(n, 8, 1, left_edge + 2, cell_y + off, 0);
  list.config_panel(25, 10, 20, 20, 5, 16, 5, 3, 2);
  list.set_title("Channel Table", 0);
  for (int i = 0; i < n; ++i) list.chg_item_name(i, &names[i * slot_len]);
  // The directory may hold fewer files than when the position was stored.
  int idx = table_last_cell < n ? table_last_cell : 0;
  list.act_cell_idx = idx;
  list.dsp_panel();

  int key = wait_key([](int k) { return moves(k) || leaves(k) || k == right; });
  if (leaves(key)) return leave;
  if (moves(key)) return key;

  key = browse_list(list, n, idx);
  if (leaves(key)) return key;

  panel note(2, 14, 1, left_edge + 2, cell_y - 22, 0);
  make_grey_note(note);
  char file_name[slot_len + 8] = {};
  // At most 12 characters of name, 4 of extension and the terminator make 17 bytes, within the 21
  // of file_name.
  std::snprintf(file_name, sizeof file_name, "%.12s.map", &names[idx * slot_len]);
  const int r = rd_mapf(file_name);
  if (r == 0) {
    note.chg_item_name(0, file_name);
    note.chg_item_name(1, "  Success");
  } else {
    note.chg_item_name(0, " Caution !");
    note.chg_item_name(1, r < 0 ? "Invalid format" : "Can not load");
  }
  show_note(note, &list, 1000);

  // ch_tab_name changes only after a successful load, so it goes on naming the earlier file when
  // the read fails.
  if (r == 0) {
    std::snprintf(ch_tab_name, sizeof ch_tab_name, "%s", file_name);
    // The file may have changed pll_type.
    with_known_pll([&](auto& d) { after_map_load(d, left_edge, cell_y, list); });
    table_last_cell = idx;
  }
  return 1;
}

int iic_mode_if(int left_edge, int cell_y, int /*not_used*/) {
  panel menu(3, 9, 1, left_edge + 2, cell_y - 20, 0);
  make_choice_panel(menu, 20);
  // Values other than 0 and 1 show as Manual; the next pick from there wraps to Direct, since (2 +
  // 1) % 3 = 0.
  int cell = iic_mode == 0 ? 0 : iic_mode == 1 ? 1 : 2;
  show_choices(menu, {" Direct", "via Demod", " Manual"}, cell);

  // Nothing is sent: the next SP5659 programming takes the new path.
  int key = wait_key(choice_key);
  while (picks(key)) {
    menu.select_end();
    cell = (cell + 1) % 3;
    menu.act_cell_idx = cell;
    iic_mode = cell;
    menu.act_cell(cell);
    key = default_f(0, 0, 0);
  }
  return leaves(key) ? leave : key;
}

// Both drivers get the IF, so that it still holds after pll_type changes; the form's starting
// value is read from the active one.
int set_if(double frq_data) {
  pll5055.if_frq(frq_data);
  pll5659.if_frq(frq_data);
  return 0;
}

int if_if(int left_edge, int cell_y, int /*not_used*/) {
  double v = with_active_pll([](auto& d) { return d.if_frq(); });
  entryf form(1, 18, 1, left_edge + 2, cell_y - 20, 0, 8, 10);
  form.config_panel(20, 3, 5, 5, 2, 16, 5, 3, 2);
  form.set_title("Tuner IF [MHz]", 0);
  form.set_item_val(0, &v, 0.0, 500000000.0);
  form.set_item_func(0, left_esc_f);
  form.set_wr_func(0, set_if);
  form.dsp();
  return form_loop(form);
}

namespace {

// Switches to the synthesizer of `cell` and programs it with its own state.
// Returns true when the conversion question was shown (the menu then ends).
template <class Driver>
bool switch_to(Driver& d, const char* doesnt, int left_edge, int cell_y, panel& menu) {
  // Noted before the question, because a conversion may leave nothing for chk_chtab(0) to report.
  // Answering no still switches: the display and send() follow either way.
  const bool asked = d.chk_chtab(0) != 0;
  if (asked) convert_question(d, left_edge, cell_y - 60, menu, doesnt, "macth with map.");
  show_rx(d.rd_rxfrq());
  d.send();
  return asked;
}

}  // namespace

int pll_ic_if(int left_edge, int cell_y, int /*not_used*/) {
  panel menu(2, 9, 1, left_edge + 2, cell_y - 20, 0);
  make_choice_panel(menu, 20);
  int cell = pll_type == 1 ? 1 : 0;
  show_choices(menu, {"SP5055", "SP5659"}, cell);

  int key = wait_key(choice_key);
  while (picks(key)) {
    menu.select_end();
    cell = 1 - cell;
    menu.act_cell_idx = cell;
    pll_type = cell;
    const bool asked = cell == 0 ? switch_to(pll5055, "SP5055 doesn't", left_edge, cell_y, menu)
                                 : switch_to(pll5659, "SP5659 doesn't", left_edge, cell_y, menu);
    // The question has erased this menu's panel, so there is no cell left to redraw.
    if (asked) return 1;
    menu.act_cell(cell);
    key = default_f(0, 0, 0);
  }
  return leaves(key) ? leave : key;
}
