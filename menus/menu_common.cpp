#include "menus/menu_common.h"

#include <cstdio>
#include <cstdlib>

#include "platform/runtime/clock.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"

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

// count must be at least 1 and idx within 0..count - 1, or the wrap-around leaves the list: with
// count 5, Up from 0 gives 4 and Down from 4 gives 0.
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

int slave_address_form(int left_edge, int y, unsigned char address, void (*store)(unsigned char)) {
  static const char row_name[] = "[Hex]";
  char text[64];
  std::snprintf(text, sizeof text, "%x", unsigned(address));
  entry form(1, 6, 1, left_edge + 2, y, 0, 2, 4);
  form.config_panel(25, 3, 5, 60, 15, 16, 5, 3, 5);
  form.set_title("Slave Address", 0);
  form.set_row_name(0, row_name);
  form.chg_item_name(0, text);
  form.set_item_func(0, left_esc_f);
  form.dsp();
  return form_loop(form, [&] {
    // Typing 1a3 stores A3, and a cell without hexadecimal digits stores 0, since strtoul then
    // returns 0.
    store(static_cast<unsigned char>(std::strtoul(form.rd_item_name(0), nullptr, 16) & 0xFF));
  });
}

int no_file_note(int count, int left_edge, int cell_y) {
  using namespace menu_key;
  panel notice(1, count == 0 ? 8 : 12, 1, left_edge + 2, cell_y - 3, 0);
  notice.config_panel(3, 3, 20, 20, 5, 16, 5, 3, 0);
  notice.set_color(7, 7, 7, 0, 0);
  notice.chg_item_name(0, count == 0 ? "No file" : "Can't open!");
  notice.dsp_panel();
  const int key = wait_key([](int k) { return moves(k) || leaves(k); });
  return leaves(key) ? leave : key;
}

ScreenSnapshot::ScreenSnapshot()
    : px_(platform::framebuffer(), platform::framebuffer() + platform::kScreenWidth * platform::kScreenHeight) {}

void ScreenSnapshot::put_back() const {
  for (int y = 0; y < platform::kScreenHeight; ++y) {
    const uint8_t* row = px_.data() + static_cast<std::ptrdiff_t>(y) * platform::kScreenWidth;
    // Each row is painted as runs of one colour: pixels 5 5 5 7 become bar 0..2 and bar 3..3, both
    // ends included. end is never below x, so the loop moves on at every turn.
    for (int x = 0; x < platform::kScreenWidth;) {
      int end = x;
      while (end + 1 < platform::kScreenWidth && row[end + 1] == row[x]) ++end;
      setfillstyle(1, row[x]);
      bar(x, y, end, y);
      x = end + 1;
    }
  }
}
