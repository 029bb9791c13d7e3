/*
 * Runs the panels in which the user changes the symbol rate, the AFC and beep switches, the error
 * display and the BER averaging. Each handler shows the present setting, waits for a first key and
 * hands the key that ended it back to the caller. In the three switch panels a pick takes effect
 * at once, so leaving undoes nothing. The settings are globals shared with the rest of the
 * program.
 */
#include "menus/mode_menus.h"

#include "globals/data_out.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "menus/menu_common.h"
#include "monitor/cycle.h"
#include "monitor/measure.h"
#include "stv0299/stv0299.h"

namespace {

using namespace menu_key;

// Row of the operation-mode form last used; each visit starts on it.
int last_act_idx = 0;

const char* on_off(int v) { return v ? " ON" : "OFF"; }

}  // namespace

// The event carries the global symb_rate as it stands after the call, in millions (27500000 gives
// 27.500000); a refused rate leaves no event.
int set_symbolr_told(double sy_rate) {
  const int r = set_symbolr(sy_rate);
  if (r == 0) data_out::eventf("sr %.6f", symb_rate / 1000000.0);
  return r;
}

int sr_if(int left_edge, int cell_y, int /*not_used*/) {
  entryf form(1, 18, 1, left_edge + 2, cell_y - 10, 0, 9, 10);
  form.config_panel(20, 3, 10, 10, 5, 16, 5, 3, 2);
  form.set_resol(8, 4);
  form.set_title("Symbol Rate [MBaud]", 0);
  form.set_item_val(0, &symb_rate, 1000000, 50000000);
  form.set_item_func(0, left_esc_f);
  form.set_wr_func(0, set_symbolr_told);
  form.dsp();

  int key = wait_key([](int k) { return moves(k) || k == right; });
  while (key == right) {
    form.sele_ent();
    form.select_end();
    key = default_f(0, 0, 0);
  }
  return key;
}

int op_mode_if(int left_edge, int cell_y, int /*not_used*/) {
  static char afc_name[] = "Tuner AFC";
  static char beep_name[] = "UNCOR BEEP";
  int* const setting[2] = {&afc_sw, &uncor_beep};

  entrys form(2, 3, 1, left_edge + 2, cell_y - 10, 0, 8, 10);
  form.config_panel(5, 5, 10, 120, 5, 16, 5, 3, 2);
  form.set_row_name(0, afc_name);
  form.set_row_name(1, beep_name);
  form.chg_item_name(0, on_off(afc_sw));
  form.chg_item_name(1, on_off(uncor_beep));
  form.act_cell_idx = last_act_idx;
  form.dsp();

  int key = wait_key([](int k) { return moves(k) || k == right; });
  if (moves(key)) return key;

  int row = form.act_cell_idx;
  form.act_cell(row);
  for (;;) {
    key = default_f(0, 0, 0);
    if (leaves(key)) break;
    if (picks(key)) {
      *setting[row] = *setting[row] ? 0 : 1;
      form.chg_act_name(on_off(*setting[row]));
      form.act_cell(row);
    } else if (moves(key)) {
      form.select_end();
      row = 1 - row;  // two rows: up and down both reach the other one
      form.act_cell_idx = row;
      form.act_cell(row);
    }
  }
  // Reached only by Left or Esc; moving away before Right was pressed returns earlier and leaves
  // the remembered row as it was.
  last_act_idx = row;
  form.select_end();
  return key;
}

int err_mode_if(int left_edge, int cell_y, int /*not_used*/) {
  panel menu(2, 10, 1, left_edge + 2, cell_y - 10, 0);
  make_choice_panel(menu, 25);
  int cell = err_sw == 1 ? 1 : 0;
  show_choices(menu, {"   VBER", " Uncor Err"}, cell);

  int key = wait_key(choice_key);
  while (picks(key)) {
    menu.select_end();
    // Any pick goes to the other cell, so Enter on the highlighted choice does not confirm it but
    // switches 0 to 1 or 1 to 0.
    cell = 1 - cell;
    menu.act_cell_idx = cell;
    err_sw = cell;
    if (cell == 0) {
      stop_ftw();
      err_mode(0);
      err_src(1);
      show_placeholder(Info::uncor);
      show_placeholder(Info::error_free);
    } else {
      err_mode(1);
      err_src(3);
      show_placeholder(Info::vber);
    }
    menu.act_cell(cell);
    key = default_f(0, 0, 0);
  }
  return key;
}

int ber_mode_if(int left_edge, int cell_y, int /*not_used*/) {
  panel menu(3, 10, 1, left_edge + 2, cell_y - 10, 0);
  make_choice_panel(menu, 25);
  // A ber_mode outside 0..2 is shown as the first cell but stays as it is until a pick, which then
  // makes it 1.
  int cell = (ber_mode >= 0 && ber_mode <= 2) ? ber_mode : 0;
  show_choices(menu, {" Default", " Reset Ave", " Term Ave"}, cell);

  int key = wait_key(choice_key);
  while (picks(key)) {
    menu.select_end();
    cell = (cell + 1) % 3;
    menu.act_cell_idx = cell;
    ber_mode = cell;
    clr_vber();
    menu.act_cell(cell);
    key = default_f(0, 0, 0);
  }
  return key;
}
