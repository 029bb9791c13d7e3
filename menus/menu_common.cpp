#include "menus/menu_common.h"

#include "platform/clock.h"
#include "platform/keyboard.h"

void make_grey_note(panel& note) {
  note.config_panel(3, 3, 5, 5, 5, 16, 5, 3, 2);
  note.set_color(7, 7, 7, 0, 0);
}

void show_note(panel& note, panel* beneath, int ms) {
  if (beneath) beneath->era_panel();
  note.dsp_panel();
  platform::wait_ms(ms);
  note.era_panel();
}

bool ask_yes_no() {
  for (;;) {
    const int c = platform::key_read();
    if (c == 0) {
      platform::key_read();  // scan code of an extended key
      continue;
    }
    if (c == 'y' || c == 'Y') return true;
    if (c == 'n' || c == 'N') return false;
  }
}

void make_choice_panel(panel& p, int side_margin) {
  p.config_panel(25, 3, side_margin, side_margin, 10, 16, 20, 3, 2);
  p.set_color(7, 7, 1, 0, 15);
  p.set_title("Enter/Space", 0);
}

void show_choices(panel& p, const char* const* names, int count, int current) {
  for (int i = 0; i < count; ++i) {
    p.chg_item_name(i, names[i]);
    p.set_item_func(i, ent_exitf);
  }
  p.act_cell_idx = static_cast<int16_t>(current);
  p.dsp_panel();
  p.act_cell(current);
}

int browse_list(panel& list, int count, int& idx) {
  using namespace menu_key;
  list.act_cell(idx);
  for (;;) {
    const int key = default_f(0, 0, 0);
    if (key == enter || leaves(key)) {
      list.act_cell_idx = static_cast<int16_t>(idx);
      list.select_end();
      return key;
    }
    if (moves(key)) {
      list.wr_cell(idx);
      idx = key == up ? (idx == 0 ? count - 1 : idx - 1) : (idx == count - 1 ? 0 : idx + 1);
      list.act_cell_idx = static_cast<int16_t>(idx);
    }
    list.act_cell(idx);
  }
}
