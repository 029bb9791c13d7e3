#include "ui/entry.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"

// A 0 from a write callback means accepted, so a cell left with its dummy still takes what is
// typed within its limits.
int rd_dummy() { return 0; }
int wr_dummy(int) { return 0; }
int ex_dummy() { return 0; }
int rdi_dummy() { return 0; }
int wri_dummy(int) { return 0; }
double rdf_dummy() { return 0.0; }
int wrf_dummy(double) { return 0; }

namespace {

constexpr int kEnter = 13;
constexpr int kBackspace = 8;
constexpr int kMaxTyped = 63;  // str_buf holds 64 characters with the terminator
constexpr double kMillion = 1000000.0;

// Plain range tests, because edit_loop() also passes negative codes, for which isxdigit() is not
// defined.
bool hex_digit(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool dec_digit(int c) { return c >= '0' && c <= '9'; }

// Gives null on failure instead of throwing, and at least one element so that a count of 0 still
// yields a usable pointer. The elements are not initialised: the caller has to fill them before
// they are read.
template <typename T>
std::unique_ptr<T[]> allocate(int n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n > 0 ? n : 1]);
}

// The parts every form shares, on the fields each class declares itself.

template <typename F>
void init_form(F& f, int entry_char_no, int entry_start_position) {
  f.row_name = nullptr;
  f.col_name = nullptr;
  f.buf_idx = 0;
  // The upper bound keeps the terminator inside str_buf: a request for 100 becomes 63, and the
  // terminator then lands at index 63 at most.
  f.ent_char_no = static_cast<int16_t>(std::clamp(entry_char_no, 0, kMaxTyped));
  // Counted in characters, not pixels; position() multiplies it by char_w.
  f.old_new_space = static_cast<int16_t>(entry_start_position);
  std::memset(f.str_buf, 0, sizeof f.str_buf);
  f.ent_p_x = 0;
  f.ent_p_y = 0;
}

template <typename F>
int name_area(F& f) {
  // max_row and max_column are the highest indexes, hence the + 1. The panel constructor must have
  // set them already.
  f.row_name_point = allocate<const char*>(f.max_row + 1);
  f.col_name_point = allocate<const char*>(f.max_column + 1);
  f.row_name = f.row_name_point.get();
  f.col_name = f.col_name_point.get();
  if (!f.row_name || !f.col_name) return -1;
  std::fill_n(f.row_name, f.max_row + 1, nullptr);
  std::fill_n(f.col_name, f.max_column + 1, nullptr);
  return 0;
}

template <typename F>
void draw_names(F& f) {
  // A null name is skipped. Row names are centred in the left margin: three 8-pixel characters in
  // a margin of 100 start at (100 - 24) / 2 = 38. With the default margin of 5 they would start at
  // -9, outside the panel, so a form with row names needs a wider p_l_marg from config_panel().
  setcolor(f.title_color);
  for (int r = 0; r <= f.max_row; ++r) {
    const char* name = f.row_name[r];
    if (!name) continue;
    const int len = static_cast<int>(std::strlen(name));
    outtextxy(f.x0 + (f.p_l_marg - len * f.char_w) / 2,
              f.y0 + f.p_t_marg + f.char_v_marg + r * (f.cell_hight + f.cell_v_space), name);
  }
  // Column names are centred over their cells, at a height halfway between the title's top margin
  // and the first row: (30 + 5) / 2 = 17 with the defaults.
  for (int c = 0; c <= f.max_column; ++c) {
    const char* name = f.col_name[c];
    if (!name) continue;
    const int len = static_cast<int>(std::strlen(name));
    outtextxy(f.x0 + f.p_l_marg + c * (f.cell_width + f.cell_h_space) + (f.cell_width - len * f.char_w) / 2,
              f.y0 + (f.p_t_marg + f.title_t_margin) / 2, name);
  }
}

template <typename F>
void position(F& f) {
  // Typed text starts old_new_space characters right of the cell's own text, so both can be seen
  // side by side: 5 characters of 8 pixels shift it by 40.
  f.get_cell_and_item_position(f.act_cell_idx);
  f.ent_p_x = static_cast<int16_t>(f.item_x + f.old_new_space * f.char_w);
  f.ent_p_y = f.item_y;
}

template <typename F>
void cursor(F& f, int offset) {
  // Only draws the underscore. Removing it takes a repaint of the cell, which is why callers
  // redraw with act_cell() or a move first.
  position(f);
  setcolor(f.act_char_color);
  outtextxy(f.ent_p_x + offset * f.char_w, f.ent_p_y, "_");
}

// The active cell with its old text, the text typed so far and, while more
// may be typed, the cursor after it.
template <typename F>
void show_typed(F& f) {
  // Painting the whole cell first wipes the previous cursor and any character just deleted; the
  // text then goes on top.
  f.act_cell(f.act_cell_idx);
  position(f);
  setcolor(f.act_char_color);
  outtextxy(f.ent_p_x, f.ent_p_y, f.str_buf);
  if (f.buf_idx < f.ent_char_no) cursor(f, f.buf_idx);
}

// One cell's edit; returns the number of characters typed (0 = cancelled).
// Extended keys come as 0 and a scan code: the scan code is never taken as a
// typed character (F7 would otherwise type "A"); in text forms Left deletes.
template <typename F, typename Accepts>
int edit(F& f, char first, Accepts accepts, bool left_deletes) {
  position(f);
  f.str_buf[0] = first;
  f.str_buf[1] = '\0';
  f.buf_idx = 1;
  show_typed(f);
  while (true) {
    typing_mon();
    int b = platform::key_read();
    if (b == kEnter) break;
    if (b == 0) {
      const int code = platform::key_read();
      if (!(left_deletes && code == platform::scan::kLeft)) continue;
      b = kBackspace;
    }
    if (b == kBackspace) {
      f.str_buf[--f.buf_idx] = '\0';
      if (f.buf_idx == 0) break;
      show_typed(f);
      continue;
    }
    if (accepts(b) && f.buf_idx < f.ent_char_no) {
      f.str_buf[f.buf_idx++] = static_cast<char>(b);
      f.str_buf[f.buf_idx] = '\0';
      show_typed(f);
    }
  }
  f.act_cell(f.act_cell_idx);
  cursor(f, 0);
  return f.buf_idx;
}

// The editing loop: the cells' handlers move between cells or finish; a
// start key opens an edit of the active cell, which apply() then converts.
template <typename F, typename Starts, typename Apply>
void edit_loop(F& f, Starts starts, Apply apply) {
  const SelectionLevel nested;  // a form open is a level of its own
  // While this object lives form_depth() is above 0, which makes the panel code ignore mouse
  // clicks.
  const FormLevel form;
  f.dsp_panel();
  f.write_row_col_name();
  f.act_cell(f.act_cell_idx);
  f.wr_cursol(0);
  while (true) {
    // cell_y is rewritten whenever a cell is drawn, by a callback too, so it is set for the active
    // cell again before the handler gets it.
    f.get_cell_and_item_position(f.act_cell_idx);
    // The handler gets the panel's right edge and the cell's top. Its result is narrowed to 8
    // bits, so 255 counts as -1 and ends the form.
    const int code = static_cast<int8_t>(f.item_func[f.act_cell_idx](f.x0 + f.panel_width, f.cell_y, 0));
    switch (code) {
      case -1: f.select_end(); return;
      // A move repaints the new cell without its underscore, so the cursor has to be drawn after
      // it.
      case 2: f.mov_up(); f.wr_cursol(0); continue;
      case 3: f.mov_down(); f.wr_cursol(0); continue;
      case 4: f.mov_l(); f.wr_cursol(0); continue;
      case 5: f.mov_r(); f.wr_cursol(0); continue;
      default: break;
    }
    // A cancelled edit returns 0 and apply() is not called, so no callback sees it.
    if (starts(code) && f.ent_val(static_cast<char>(code)) > 0) apply();
  }
}

// Accepted text becomes the active cell's text; the cursor comes back.
template <typename F>
void show_accepted(F& f, const char* text) {
  // The text is cut to max_char, which is set apart from the typing limit ent_char_no. The repaint
  // removes the underscore, hence the cursor after it.
  f.chg_act_name(text);
  f.wr_cursol(0);
}

int typed_int(const char* text) {
  // strtol() saturates at the range of long; the clamp does the same for int where long is wider,
  // so "9999999999" gives 2147483647 instead of a wrapped number. A lone "-" gives 0.
  const long v = std::strtol(text, nullptr, 10);
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

}  // namespace

// ---- entry ----

entry::entry(int item_no, int str_leng, int hrz_item, int x, int y, int back_color, int entry_char_no,
             int entry_start_position)
    : panel(item_no, str_leng, hrz_item, x, y, back_color), show_f(nullptr), wr_f(nullptr), ex_f(nullptr) {
  // Has to run before the name area is made, because it sets row_name and col_name to null.
  init_form(*this, entry_char_no, entry_start_position);
  if (get_row_col_name_area() != 0 || get_work_area() != 0) ui::out_of_memory();
  // link_reg() and sele_ent() call these pointers without a null test, so no slot may stay unset.
  std::fill_n(show_f, total_item, rd_dummy);
  std::fill_n(wr_f, total_item, wr_dummy);
  std::fill_n(ex_f, total_item, ex_dummy);
}

entry::~entry() { era_panel(); }

int entry::get_row_col_name_area() { return name_area(*this); }

int entry::get_work_area() {
  // The panel constructor has already run panel's function of the same name for the texts and
  // handlers; this one adds the callback tables.
  show_p = allocate<rd_func>(total_item);
  wr_p = allocate<wr_func>(total_item);
  ex_p = allocate<ex_func>(total_item);
  show_f = show_p.get();
  wr_f = wr_p.get();
  ex_f = ex_p.get();
  return (show_f && wr_f && ex_f) ? 0 : -1;
}

// The pointer is kept, not the text: the string must live as long as the form may be drawn. The
// index is not checked.
void entry::set_row_name(int row_no, const char* name_str) { row_name[row_no] = name_str; }
void entry::set_col_name(int col_no, const char* name_str) { col_name[col_no] = name_str; }
void entry::set_rd_func(int item_index, int (*read_f)()) { show_f[item_index] = read_f; }
void entry::set_wr_func(int item_index, int (*write_f)(int)) { wr_f[item_index] = write_f; }
void entry::set_ex_func(int item_index, int (*exec_f)()) { ex_f[item_index] = exec_f; }

// Shows the form without a highlight and reads no keys. sele_ent() draws the form itself and does
// not need this first.
void entry::dsp() {
  dsp_panel();
  write_row_col_name();
}

void entry::write_row_col_name() { draw_names(*this); }
void entry::ent_position() { position(*this); }
void entry::wr_cursol(int offset) { cursor(*this, offset); }
int entry::ent_val(char first_cahr) { return edit(*this, first_cahr, hex_digit, false); }

void entry::link_reg() {
  for (int i = 0; i < total_item; ++i) {
    char text[16];
    // The unsigned conversion shows -1 as "ffffffff". Cells of a form on screen are repainted at
    // once in the ordinary colours, the active one included.
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(show_f[i]()));
    chg_item_name(i, text);
  }
}

void entry::sele_ent() {
  edit_loop(*this, hex_digit, [this] {
    // Read as 64 bits and cut to 32, so "FFFFFFFF" becomes -1 and is not held at INT_MAX. On
    // acceptance the cell shows the text as typed, not a value read back.
    const int value = static_cast<int>(static_cast<unsigned>(std::strtoull(str_buf, nullptr, 16)));
    if (wr_f[act_cell_idx](value) == 0) show_accepted(*this, str_buf);
  });
}

// ---- entryi, entryf ----

namespace {

// entryf types and shows millions (MHz, Msymbol/s) of its base units.
// entryi shows the int itself (its format is "%d").
template <typename T>
auto shown(T value) {
  // The branch has to be if constexpr so that an int stays an int: "%d" needs an int argument and
  // would not match a double. 27500000.0 becomes 27.5, which "%8.3f" prints as 27.500 after two
  // blanks.
  if constexpr (std::is_integral_v<T>) {
    return value;
  } else {
    return value / kMillion;
  }
}

}  // namespace

template <typename T>
number_entry<T>::number_entry(int item_no, int str_leng, int hrz_item, int x, int y, int back_color,
                              int entry_char_no, int entry_start_position)
    : panel(item_no, str_leng, hrz_item, x, y, back_color),
      show_f(nullptr),
      wr_f(nullptr),
      val_arry(nullptr),
      dummy(0),
      resol() {
  std::strcpy(resol, std::is_integral_v<T> ? "%d" : "%8.3f");
  init_form(*this, entry_char_no, entry_start_position);
  if (get_row_col_name_area() != 0 || get_work_area() != 0 || get_val_area() != 0) ui::out_of_memory();
  if constexpr (std::is_integral_v<T>) {
    std::fill_n(show_f, total_item, rdi_dummy);
    std::fill_n(wr_f, total_item, wri_dummy);
  } else {
    std::fill_n(show_f, total_item, rdf_dummy);
    std::fill_n(wr_f, total_item, wrf_dummy);
  }
  for (int i = 0; i < total_item; ++i) {
    // A cell without set_item_val() points at the shared dummy with limits 0 to 0, so sele_ent()
    // can write through p_val without a null test and accepts only 0.
    val_arry[i] = {&dummy, 0, 0};
    ui::copy_name(item_arry[i], "0", max_char);
  }
}

template <typename T>
number_entry<T>::~number_entry() {
  era_panel();
}

template <typename T>
int number_entry<T>::get_row_col_name_area() {
  return name_area(*this);
}

template <typename T>
int number_entry<T>::get_work_area() {
  show_p = allocate<read_func>(total_item);
  wr_p = allocate<write_func>(total_item);
  show_f = show_p.get();
  wr_f = wr_p.get();
  return (show_f && wr_f) ? 0 : -1;
}

template <typename T>
int number_entry<T>::get_val_area() {
  val_point = allocate<limits>(total_item);
  val_arry = val_point.get();
  return val_arry ? 0 : -1;
}

template <typename T>
void number_entry<T>::set_row_name(int row_no, const char* name_str) {
  row_name[row_no] = name_str;
}

template <typename T>
void number_entry<T>::set_col_name(int col_no, const char* name_str) {
  col_name[col_no] = name_str;
}

template <typename T>
void number_entry<T>::set_rd_func(int item_index, read_func read_f) {
  show_f[item_index] = read_f;
}

template <typename T>
void number_entry<T>::set_wr_func(int item_index, write_func write_f) {
  wr_f[item_index] = write_f;
}

template <typename T>
void number_entry<T>::set_item_val(int entry_idx, T* entry_val, T min_val, T max_val) {
  // The variable's address is kept, so it must outlive its use by the form. Limits are in base
  // units: 30 MHz is given as 30000000.
  val_arry[entry_idx] = {entry_val, min_val, max_val};
  char text[64];
  std::snprintf(text, sizeof text, resol, shown(*entry_val));
  chg_item_name(entry_idx, text);
}

template <typename T>
void number_entry<T>::set_resol(int min_feeld, int resolution) {
  // Takes effect the next time a text is made, so it belongs before set_item_val(). Clamping both
  // numbers to one digit keeps the format within resol: 12 and 3 give "%9.3f".
  if constexpr (std::is_integral_v<T>)
    std::strcpy(resol, "%d");
  else
    std::snprintf(resol, sizeof resol, "%%%d.%df", std::clamp(min_feeld, 0, 9), std::clamp(resolution, 0, 9));
}

template <typename T>
void number_entry<T>::link_freg() {
  // Changes only the texts; the variables behind p_val keep their values.
  for (int i = 0; i < total_item; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, resol, shown(show_f[i]()));
    chg_item_name(i, text);
  }
}

template <typename T>
void number_entry<T>::dsp() {
  dsp_panel();
  write_row_col_name();
}

template <typename T>
void number_entry<T>::write_row_col_name() {
  draw_names(*this);
}

template <typename T>
void number_entry<T>::ent_position() {
  position(*this);
}

template <typename T>
void number_entry<T>::wr_cursol(int offset) {
  cursor(*this, offset);
}

template <typename T>
int number_entry<T>::ent_val(char first_cahr) {
  // More than one point may be typed; strtod() stops at the second, so "1.2.3" counts as 1.2.
  if constexpr (std::is_integral_v<T>) return edit(*this, first_cahr, dec_digit, false);
  else return edit(*this, first_cahr, [](int c) { return dec_digit(c) || c == '.'; }, false);
}

template <typename T>
void number_entry<T>::sele_ent() {
  // An integer edit may start with a minus; letters that may start an edit
  // convert as 0, like any text without digits.
  auto starts = [](int c) { return hex_digit(c) || (std::is_integral_v<T> && c == '-'); };
  edit_loop(*this, starts, [this] {
    T value;
    if constexpr (std::is_integral_v<T>) value = typed_int(str_buf);
    else value = std::strtod(str_buf, nullptr) * kMillion;
    const limits& v = val_arry[act_cell_idx];
    // Out of limits nothing changes, as edit() has already put the old text back. With a maximum
    // of 30000000, "27.5" passes as 27500000 and "31" is dropped.
    if (!(value >= v.min && value <= v.max)) return;
    // The variable holds the typed value while the callback runs. A decimal
    // form's callback that refuses gets back what the variable held, so a
    // rate the chip never took is not shown, kept or logged as if it had; an
    // integer form's callback result has no meaning.
    const T before = *v.p_val;
    *v.p_val = value;
    const int refused = wr_f[act_cell_idx](value);
    if (std::is_floating_point_v<T> && refused != 0) {
      *v.p_val = before;
      return;
    }
    char text[64];
    // Formatted from the value, not copied from the typing, so "27.5" appears with the decimals
    // resol asks for.
    std::snprintf(text, sizeof text, resol, shown(value));
    show_accepted(*this, text);
  });
}

// The member bodies are visible only in this source file, so a form of another number type needs
// its own line here to link.
template class number_entry<int>;
template class number_entry<double>;

// ---- entrys ----

entrys::entrys(int item_no, int str_leng, int hrz_item, int x, int y, int back_color, int entry_char_no,
               int entry_start_position)
    : panel(item_no, str_leng, hrz_item, x, y, back_color) {
  init_form(*this, entry_char_no, entry_start_position);
  if (get_row_col_name_area() != 0) ui::out_of_memory();
}

entrys::~entrys() { era_panel(); }

int entrys::get_row_col_name_area() { return name_area(*this); }

void entrys::set_row_name(int row_no, const char* name_str) { row_name[row_no] = name_str; }
void entrys::set_col_name(int col_no, const char* name_str) { col_name[col_no] = name_str; }

void entrys::dsp() {
  dsp_panel();
  write_row_col_name();
}

void entrys::write_row_col_name() { draw_names(*this); }
void entrys::ent_position() { position(*this); }
void entrys::wr_cursol(int offset) { cursor(*this, offset); }
int entrys::ent_val(char first_cahr) {
  // Wider than the test for the first character in sele_ent(): codes 2 to 5 move between cells
  // there, but are text once an edit is open.
  return edit(*this, first_cahr, [](int c) { return c >= 1 && c <= 127 && c != kBackspace && c != kEnter; }, true);
}

void entrys::mov_cell() {
  // Expects the 0 that precedes a scan code to have been read by the caller.
  switch (platform::key_read()) {
    case platform::scan::kUp: mov_up(); break;
    case platform::scan::kDown: mov_down(); break;
    case platform::scan::kLeft: mov_l(); break;
    case platform::scan::kRight: mov_r(); break;
    default: return;
  }
  wr_cursol(0);
}

// There is no callback or limit: a text that was not cancelled is stored, cut to max_char, and can
// be fetched with rd_item_name().
void entrys::sele_ent() {
  // Code 0 (an extended key without a meaning) would start the text with a
  // terminator and hide everything typed after it, so it does not start an edit.
  edit_loop(*this, [](int c) { return c >= 1 && c <= 127 && !(c >= 2 && c <= 5) && c != kBackspace; },
            [this] { show_accepted(*this, str_buf); });
}
