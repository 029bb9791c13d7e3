// Pieces every menu handler shares: the key results of the key functions,
// the grey note panels and the key loops that several sub-menus repeat.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ui/entry.h"
#include "ui/panel.h"

namespace menu_key {
inline constexpr int leave = -1;  // ends the calling panel's selection
inline constexpr int enter = 1;
inline constexpr int up = 2;
inline constexpr int down = 3;
inline constexpr int left = 4;
inline constexpr int right = 5;
inline constexpr int esc = 6;
inline constexpr int space = 7;

inline bool moves(int key) { return key == up || key == down; }
inline bool leaves(int key) { return key == left || key == esc; }
inline bool picks(int key) { return key == enter || key == space; }
}  // namespace menu_key

// Geometry and colours of the small grey note and question panels.
void make_grey_note(panel& note);

// Shows a note in place of `beneath` (erased first) for `ms` milliseconds,
// then erases the note again. No monitoring runs during the delay.
void show_note(panel& note, panel* beneath, int ms);

// Waits with default_f until the key satisfies `accept`.
template <class Pred>
int wait_key(Pred accept) {
  for (;;) {
    const int key = default_f(0, 0, 0);
    if (accept(key)) return key;
  }
}

// The loop shared by the entry forms beside a sub-menu: Up, Down, Left,
// Right or Esc ends the first wait; each Right runs the form's editing, then
// the next key decides. Left or Esc hands -1 back so the caller's selection
// ends; other keys are returned as they are. `after_edit` runs after each
// editing pass (forms that read their cell back use it).
template <class Form, class AfterEdit>
int form_loop(Form& form, AfterEdit after_edit) {
  using namespace menu_key;
  int key = wait_key([](int k) { return moves(k) || leaves(k) || k == right; });
  while (key == right) {
    form.sele_ent();
    form.select_end();
    after_edit();
    key = default_f(0, 0, 0);
  }
  return leaves(key) ? leave : key;
}

// The "Enter/Space" pick-one panels: their look (side margins differ between
// menus), cells named in order with ent_exitf as handler, and the current
// choice highlighted on the shown panel.
void make_choice_panel(panel& p, int side_margin);
void show_choices(panel& p, const char* const* names, int count, int current);
inline void show_choices(panel& p, std::initializer_list<const char*> names, int current) {
  show_choices(p, names.begin(), static_cast<int>(names.size()), current);
}
// Keys that end the first wait of a pick-one panel: a pick, a move or leaving.
inline bool choice_key(int k) { return menu_key::picks(k) || menu_key::moves(k) || menu_key::leaves(k); }

// Browses a shown list from cell idx with the handler's own loop (not
// select): Up and Down move with wrap-around, other keys keep the cell. Enter
// returns enter with idx the cell chosen; Left or Esc return themselves. The
// highlight is removed either way.
int browse_list(panel& list, int count, int& idx);

// The one-cell "Slave Address" form at (left_edge + 2, y) showing `address` in
// hexadecimal; after each editing pass the cell is read back as hexadecimal
// and its low 8 bits handed to `store`. Ends as form_loop does.
int slave_address_form(int left_edge, int y, unsigned char address, void (*store)(unsigned char));

// The one-cell note shown beside a menu when a file list is empty ("No file",
// count 0) or the folder cannot be searched ("Can't open!", count < 0); waits
// for Up, Down, Left or Esc and returns -1 for Left or Esc, else the key.
int no_file_note(int count, int left_edge, int cell_y);

// Reads raw key bytes (no monitoring) until y, Y, n or N; true for yes.
// Extended keys are skipped whole, so their scan codes never count.
bool ask_yes_no();

// The screen as it stands, put back pixel for pixel later: the full-screen
// views opened from the main menu return to it this way.
class ScreenSnapshot {
 public:
  ScreenSnapshot();
  void put_back() const;

 private:
  std::vector<uint8_t> px_;
};

template <class Form>
int form_loop(Form& form) {
  return form_loop(form, [] {});
}
