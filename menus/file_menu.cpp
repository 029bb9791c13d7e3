#include "menus/file_menu.h"

#include <cstdio>
#include <cstring>

#include "files/config_file.h"
#include "globals/data_out.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/lpt.h"
#include "menus/menu_common.h"
#include "platform/runtime/clock.h"
#include "stv0299/bulk.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace {

using namespace menu_key;

constexpr int max_name = 8;     // characters the user may type
constexpr int list_slots = 15;  // configuration files the Load list offers
constexpr int slot_len = 13;    // an 8.3 name and its terminator

// Plain ASCII ranges, so the result does not depend on the locale; dots, spaces and path
// separators are refused.
bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool same_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(*a) != lower(*b)) return false;
  }
  // True just when both strings end together, so "last" does not match "lasts".
  return *a == *b;
}

void set_note(panel& note, const char* line0, const char* line1) {
  note.chg_item_name(0, line0);
  note.chg_item_name(1, line1);
}

}  // namespace

// Returns 0 for a good name, -1 for a reserved one and 1 for a bad character; f_name is rewritten
// on 0 alone and must have room for slot_len bytes. "measurement" becomes "measurem.cnf", which
// fills all 13 with its terminator. An empty name would pass as ".cnf", so the caller has to stop
// it beforehand.
int chk_cnf_fname(char* f_name) {
  char cut[max_name + 1] = {};
  // Copies eight characters at most; the zeroed ninth byte ends the string.
  std::strncpy(cut, f_name, max_name);
  if (same_ignoring_case(cut, "last") || same_ignoring_case(cut, "default")) return -1;
  for (const char* c = cut; *c; ++c)
    if (!is_letter_or_digit(*c)) return 1;
  std::snprintf(f_name, slot_len, "%s.cnf", cut);
  return 0;
}

int file_if(int left_edge, int cell_y, int /*not_used*/) {
  panel menu(2, 10, 1, left_edge + 2, cell_y, 0);
  menu.config_panel(3, 3, 5, 5, 5, 16, 5, 3, 0);
  menu.chg_item_name(0, "   Save");
  menu.chg_item_name(1, "   Load");
  menu.set_item_func(0, fsv_if);
  menu.set_item_func(1, fld_if);
  menu.dsp_panel();

  int key = wait_key([](int k) { return moves(k) || k == right; });
  if (moves(key)) return key;
  // Right runs the highlighted item again; another key goes back to the caller.
  do {
    menu.select();
    menu.select_end();
    key = default_f(0, 0, 0);
  } while (key == right);
  return key;
}

int fsv_if(int left_edge, int cell_y, int /*not_used*/) {
  entrys form(1, 18, 1, left_edge + 2, cell_y, 0, max_name, 10);
  form.config_panel(20, 3, 5, 5, 5, 16, 5, 3, 2);
  form.set_title("Enter file name", 0);
  form.set_item_func(0, left_ent_exitf);
  panel note(2, 14, 1, left_edge + 2, cell_y - 3, 0);
  make_grey_note(note);
  panel question(4, 19, 1, left_edge + 2, cell_y - 3, 0);
  make_grey_note(question);
  form.dsp_panel();

  // The first wait ignores stray keys; after a typing pass every key that
  // does not continue here goes back to the File sub-menu.
  bool ignore_others = true;
  for (;;) {
    int key;
    if (ignore_others) {
      key = wait_key([](int k) { return moves(k) || leaves(k) || k == right; });
    } else {
      key = default_f(0, 0, 0);
    }
    if (leaves(key)) return leave;
    if (key != right) return key;
    ignore_others = false;

    // Typing, repeated while the user declines to overwrite.
    for (;;) {
      form.sele_ent();
      char name[64] = {};
      // Copied out before the next line clears the cell, so the next typing pass starts empty.
      std::snprintf(name, sizeof name, "%s", form.rd_item_name(0));
      form.chg_item_name(0, "");
      form.select_end();
      // Nothing typed: back to the outer loop, where Right starts typing again.
      if (name[0] == '\0') break;

      const int check = chk_cnf_fname(name);
      if (check != 0) {
        set_note(note, "  Caution !", check == 1 ? "Bad file name" : "Invalid name");
        show_note(note, &form, 2000);
        form.dsp_panel();
        break;
      }

      // Has to follow the name check, which added the ".cnf" that the file on disk carries.
      if (is_file_exist(name)) {
        char line[80];
        std::snprintf(line, sizeof line, "File \"%.12s\"", name);
        question.chg_item_name(0, line);
        question.chg_item_name(1, "   already exists.");
        question.chg_item_name(2, "    Overwrite ?");
        question.chg_item_name(3, " Yes [Y] or No [N]");
        // Form and question overlap on screen, so one is erased before the other is drawn.
        form.era_panel();
        question.dsp_panel();
        const bool overwrite = ask_yes_no();
        question.era_panel();
        if (!overwrite) {
          form.dsp_panel();
          // Declining goes straight back to typing, without waiting for Right.
          continue;
        }
      }

      if (wr_demodf(name) != 0) {
        set_note(note, "  Caution !", "Can not store");
        show_note(note, &form, 2000);
        return 1;
      }
      data_out::eventf("save %s", name);
      set_note(note, name, "   Success");
      show_note(note, &form, 1000);
      return leave;
    }
  }
}

int fld_if(int left_edge, int cell_y, int /*not_used*/) {
  // One flat array of 15 slots of 13 bytes; the third name starts at byte 26.
  char names[list_slots * slot_len] = {};
  const int count = get_cnf_list(names);

  // Leaves before a panel with no rows, or a negative number of them, could be built.
  if (count <= 0) return no_file_note(count, left_edge, cell_y);

  panel list(count, 8, 1, left_edge + 2, cell_y - 15, 0);
  list.config_panel(25, 10, 30, 30, 5, 16, 5, 3, 2);
  list.set_title("Config File", 0);
  for (int i = 0; i < count; ++i) list.chg_item_name(i, &names[i * slot_len]);
  list.act_cell_idx = 0;
  list.dsp_panel();

  int key = wait_key([](int k) { return moves(k) || leaves(k) || k == right; });
  if (leaves(key)) return leave;
  if (moves(key)) return key;

  // Browsing the names; Left or Esc come back as themselves so that the
  // File sub-menu opens Load afresh.
  int idx = 0;
  key = browse_list(list, count, idx);
  if (leaves(key)) return key;

  panel note(2, 13, 1, left_edge + 2, cell_y - 22, 0);
  make_grey_note(note);
  char file_name[slot_len + 8] = {};
  // At most 12 characters, ".cnf" and the terminator take 17 of the 21 bytes.
  std::snprintf(file_name, sizeof file_name, "%.12s.cnf", &names[idx * slot_len]);

  // A failed read returns here, before the reset and the register write.
  if (rd_demodf(file_name) != 0) {
    set_note(note, " Caution !", "Can not load");
    show_note(note, &list, 2000);
    return leave;
  }
  data_out::eventf("load %s", file_name);
  set_note(note, file_name, "  Success");
  list.era_panel();
  note.dsp_panel();
  // The registers are written after the reset and the wait, not before. The wait also keeps the
  // success note on screen.
  n_reset(1, 1);
  platform::wait_ms(1500);
  wr_all();
  note.era_panel();
  show_symbol_rate();
  // Tunes first and reads the frequency back afterwards, so the display shows the value after the
  // change.
  with_active_pll([](auto& d) {
    d.direct(start_up_rxf);
    show_rx(d.rd_rxfrq());
  });
  return leave;
}
