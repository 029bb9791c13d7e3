/*
 * Draws a titled grid of named cells and keeps each cell's value, so that the board can be hidden
 * and shown again. The wr_value overloads store a value with its kind and return early if nothing
 * changed; while the board is on they also format it into buffer, which draw_value then paints.
 * shown_ remembers what each cell displays, so an identical text is not painted twice. Cell
 * positions and buffer are shared members, overwritten by each call. Cell numbers index the value
 * arrays unchecked and must lie in 0..total_item - 1.
 */
#include "ui/board.h"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/screen/graphics.h"
#include "ui/layout.h"
#include "ui/panel.h"

namespace {

constexpr int kNoValue = -1;
constexpr int kText = 0;
constexpr int kFloating = 7;
constexpr int kDefaultDecimals = 6;
constexpr int kMaxDecimals = 99;
constexpr int kScratch = 512;  // room for any double in %f with 99 decimals
const char kEmptyName[] = "";

template <typename T>
std::unique_ptr<T[]> allocate(std::size_t n) {
  // At least one element is requested, so a null result means failure and never an empty board.
  // The elements are uninitialised; clear_items fills them.
  return std::unique_ptr<T[]>(new (std::nothrow) T[n > 0 ? n : 1]);
}

// out needs room for the longer of width and the text, plus the terminator: a text wider than the
// column is copied whole, without padding.
void pad_left(const char* text, int width, char* out) {
  const int len = static_cast<int>(std::strlen(text));
  const int pad = width - len;
  std::memset(out, ' ', static_cast<std::size_t>(std::max(pad, 0)));
  std::memcpy(out + std::max(pad, 0), text, static_cast<std::size_t>(len) + 1);
}

// 'e' for a format that writes an exponent, else 'f'.
char style_of(const char* format) {
  const std::size_t n = std::strlen(format);
  // Setting bit 0x20 lowers the case, so %E and %G count as exponent forms too. The conversion
  // letter must be the last character of the format.
  const char c = n ? static_cast<char>(format[n - 1] | 0x20) : 'f';
  return (c == 'e' || c == 'g') ? 'e' : 'f';
}

// The precision a printf format asks for (6 when it names none).
int precision_of(const char* format) {
  const char* dot = std::strchr(format, '.');
  if (!dot) return 6;
  int n = 0;
  // A dot without digits gives 0, as printf takes it; %8.3f gives 3.
  for (const char* p = dot + 1; *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');
  return n;
}

}  // namespace

namespace ui {

// Drops decimals one at a time until the text fits: 0.000012345 in style e with 6 decimals and
// width 8 ends as 1.23e-05. out must hold width + 1 characters, and decimals must not be negative,
// because text is filled only inside the loops.
void shorten_floating(double value, char style, int decimals, int width, char* out) {
  char text[kScratch];
  auto fits = [&](char style, int p) {
    std::snprintf(text, sizeof text, style == 'e' ? "%.*e" : "%.*f", p, value);
    if (static_cast<int>(std::strlen(text)) > width) return false;
    pad_left(text, width, out);
    return true;
  };
  const char first = style == 'e' ? 'e' : 'f';
  for (int p = std::min(decimals, kMaxDecimals); p >= 0; --p)
    if (fits(first, p)) return;
  // A fixed form can be too wide even without decimals: -123456.789 in 6 columns needs 7 as
  // -123457, but fits as -1e+05.
  if (first == 'f')
    for (int p = std::min(decimals, kMaxDecimals); p >= 0; --p)
      if (fits('e', p)) return;
  // Even the bare exponent form is wider than the column: keep its start.
  std::memcpy(out, text, static_cast<std::size_t>(width));
  out[width] = '\0';
}

}  // namespace ui

board::board(int item_no, int name_str_leng, int value_str_leng, int hrz_item, int x, int y, int back_color)
    : total_item(static_cast<int16_t>(item_no)),
      x0(static_cast<int16_t>(x)),
      y0(static_cast<int16_t>(y)),
      max_column(static_cast<int16_t>((hrz_item > 0 ? hrz_item : 1) - 1)),
      max_row(0),
      title_t_margin(5),
      cell_width(0),
      cell_hight(0),
      title_color(0),
      b_t_marg(40),
      b_l_marg(20),
      cell_h_space(10),
      cell_v_space(5),
      char_h(16),
      char_w(8),
      char_h_marg(0),
      board_width(0),
      board_hight(0),
      b_b_marg(20),
      b_r_marg(20),
      back_board_color(static_cast<int16_t>(back_color)),
      board_color(1),
      char_color(15),
      around_color(7),
      cell_x(0),
      cell_y(0),
      board_on_flag(0),
      column(0),
      row(0),
      item_name_arry(nullptr),
      p_type(nullptr),
      p_double(nullptr),
      p_val_str(nullptr),
      p_l_val(nullptr),
      p_acc(nullptr),
      title_arry{},
      buffer{},
      title_x0(0),
      title_y0(0),
      name_max_char(static_cast<int16_t>(std::max(name_str_leng, 0))),
      value_max_char(static_cast<int16_t>(std::clamp(value_str_leng, 0, static_cast<int>(sizeof buffer) - 1))),
      name_value_space(20) {
  // Both calls depend on the sizes set above: layout on the character counts, clear_items on
  // value_max_char for the room each text takes. That width is capped so that a full value and its
  // terminator fit in buffer.
  layout();
  clear_items();
}

board::~board() = default;

// Names and values are all discarded, so set them again afterwards. Nothing is redrawn here.
void board::set_item_count(int n) {
  total_item = static_cast<int16_t>(std::max(n, 0));
  clear_items();
  layout();
}

// Every item empty, with room for total_item of them.
void board::clear_items() {
  // The loop below writes through all these arrays, so a failed allocation must be handled first.
  if (get_work_area() != 0) ui::out_of_memory();
  shown_.assign(static_cast<std::size_t>(std::max<int>(total_item, 0)), Shown{});
  for (int i = 0; i < total_item; ++i) {
    item_name_arry[i] = kEmptyName;
    p_type[i] = kNoValue;
    p_l_val[i] = 0;
    p_double[i] = 0.0;
    p_acc[i] = kDefaultDecimals;
    text_slot(i)[0] = '\0';
  }
}

int board::get_work_area() {
  const std::size_t n = total_item > 0 ? static_cast<std::size_t>(total_item) : 0;
  point = allocate<const char*>(n);
  p_val_type = allocate<int>(n);
  p_double_val = allocate<double>(n);
  p_str = allocate<char>(n * (value_max_char + 1));
  p_long = allocate<int32_t>(n);
  p_accurate = allocate<int>(n);
  // The plain pointers only view the arrays owned above. Each reallocation frees the old ones, so
  // all six must be refreshed together.
  item_name_arry = point.get();
  p_type = p_val_type.get();
  p_double = p_double_val.get();
  p_val_str = p_str.get();
  p_l_val = p_long.get();
  p_acc = p_accurate.get();
  return (item_name_arry && p_type && p_double && p_val_str && p_l_val && p_acc) ? 0 : -1;
}

void board::layout() {
  const int columns = max_column + 1;
  // Index of the last row, with a partly filled row counted: 7 items in 2 columns give 3 - 1 + 1 =
  // 3, so four rows; no items give -1, so none.
  max_row = static_cast<int16_t>(total_item / columns - 1 + ((total_item / columns) * columns < total_item ? 1 : 0));
  cell_width = static_cast<int16_t>((name_max_char + value_max_char) * char_w + name_value_space);
  cell_hight = static_cast<int16_t>(char_h + 2 * char_h_marg);
  board_width = ui::grid_extent(b_l_marg, columns, cell_width, cell_h_space, b_r_marg);
  board_hight = ui::grid_extent(b_t_marg, max_row + 1, cell_hight, cell_v_space, b_b_marg);
  place_title();
}

void board::place_title() {
  // Centring uses board_width and the title text, so this runs again after a change to either.
  title_x0 = ui::centred_title_x(x0, board_width, title_arry, char_w);
  title_y0 = static_cast<int16_t>(y0 + title_t_margin);
}

void board::config_board(int b_top, int b_btm, int b_right, int b_left, int space, int cell_hrz, int cell_ver,
                         int title_top) {
  // Measured with the font in force at this moment, so select the font before calling. A font 8
  // pixels high gets a margin of 4 above and below, keeping the cell at 16.
  char_h = static_cast<int16_t>(textheight("H"));
  char_w = static_cast<int16_t>(textwidth("W"));
  if (char_h < 16) char_h_marg = static_cast<int16_t>((16 - char_h) / 2);
  b_t_marg = static_cast<int16_t>(b_top);
  b_b_marg = static_cast<int16_t>(b_btm);
  b_r_marg = static_cast<int16_t>(b_right);
  b_l_marg = static_cast<int16_t>(b_left);
  name_value_space = static_cast<int16_t>(space);
  cell_h_space = static_cast<int16_t>(cell_hrz);
  cell_v_space = static_cast<int16_t>(cell_ver);
  title_t_margin = static_cast<int16_t>(title_top);
  layout();
}

void board::set_color(int board_face, int str_color, int around) {
  board_color = static_cast<int16_t>(board_face);
  char_color = static_cast<int16_t>(str_color);
  around_color = static_cast<int16_t>(around);
}

void board::set_title(const char* title, int color) {
  ui::copy_name(title_arry, title, sizeof title_arry - 1);
  title_color = static_cast<int16_t>(color);
  place_title();
}

// Only the pointer is kept: the string must outlive its use by the board.
void board::set_name(int item_index, const char* new_name) { item_name_arry[item_index] = new_name; }

void board::get_row_column(int i) {
  // Items fill a row before starting the next: with 2 columns, item 5 lands in column 1 of row 2.
  column = static_cast<int16_t>(i % (max_column + 1));
  row = static_cast<int16_t>(i / (max_column + 1));
}

void board::get_cell_and_item_position(int i) {
  get_row_column(i);
  cell_x = static_cast<int16_t>(x0 + b_l_marg + column * (cell_width + cell_h_space));
  // char_h_marg is included, so cell_y is the top of the text and not of the cell.
  cell_y = static_cast<int16_t>(y0 + b_t_marg + row * (cell_hight + cell_v_space) + char_h_marg);
}

void board::wr_name(int cell_no) {
  get_cell_and_item_position(cell_no);
  setcolor(char_color);
  outtextxy(cell_x, cell_y, item_name_arry[cell_no]);
}

void board::dsp_board() {
  // The flag goes up before any value is drawn, since era_val does nothing while it is down. The
  // background is about to cover the old texts, so the shown_ entries must be dropped or
  // draw_value would skip them.
  board_on_flag = 1;
  for (auto& c : shown_) c.valid = false;
  setfillstyle(1, board_color);
  bar(x0, y0, x0 + board_width, y0 + board_hight);
  setfillstyle(1, around_color);
  bar(x0, y0, x0 + board_width, y0 + (b_t_marg + title_t_margin + char_h) / 2);
  bar(x0, y0, x0 + 5, y0 + board_hight);
  bar(x0 + board_width - 5, y0, x0 + board_width, y0 + board_hight);
  bar(x0, y0 + board_hight - 5, x0 + board_width, y0 + board_hight);
  if (b_t_marg >= char_h) {
    setcolor(title_color);
    outtextxy(title_x0, title_y0, title_arry);
  }
  for (int i = 0; i < total_item; ++i) {
    wr_name(i);
    if (p_type[i] == kNoValue) continue;
    format_value(i);
    draw_value(i);
  }
}

void board::era_board() {
  // The stored values survive, and later writes still update them; dsp_board then shows the
  // latest.
  board_on_flag = 0;
  for (auto& c : shown_) c.valid = false;
  setfillstyle(1, back_board_color);
  bar(x0, y0, x0 + board_width, y0 + board_hight);
}

void board::era_val(int cell_no) {
  if (!board_on_flag) return;
  get_cell_and_item_position(cell_no);
  // A negative cell number becomes a huge unsigned one and fails this test as well. Clearing the
  // entry makes the next draw_value paint even an identical text.
  if (static_cast<std::size_t>(cell_no) < shown_.size()) shown_[static_cast<std::size_t>(cell_no)].valid = false;
  setfillstyle(1, board_color);
  bar(value_x(), cell_y, cell_x + cell_width, cell_y + cell_hight);
}

void board::era_all_val() {
  for (int i = 0; i < total_item; ++i) era_val(i);
}

void board::format_floating(double value, const char* format, char style, int decimals) {
  char text[kScratch];
  std::snprintf(text, sizeof text, format, value);
  if (static_cast<int>(std::strlen(text)) <= value_max_char) {
    std::strcpy(buffer, text);
    return;
  }
  // Here the end is cut off without rounding: 1234.567890 in 8 columns reads 1234.567. Values
  // below 1, negative ones included, go on to the shortening steps, since a cut could remove their
  // exponent.
  if (value >= 1.0) {
    std::memcpy(buffer, text, static_cast<std::size_t>(value_max_char));
    buffer[value_max_char] = '\0';
    return;
  }
  // Padding asked for by a format goes first; then digits.
  const char* digits = text;
  while (*digits == ' ') ++digits;
  if (static_cast<int>(std::strlen(digits)) <= value_max_char) {
    pad_left(digits, value_max_char, buffer);
    return;
  }
  ui::shorten_floating(value, style, decimals, value_max_char, buffer);
}

void board::format_value(int cell_no) {
  const int kind = p_type[cell_no];
  switch (kind) {
    case kText: std::strcpy(buffer, text_slot(cell_no)); break;
    case 1:
    case 3:
    case 5: std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(p_l_val[cell_no])); break;
    case 2:
    case 4:
    case 6:
      // Going through 32 unsigned bits stops sign extension where long is wider: -1 prints as
      // ffffffff.
      std::snprintf(buffer, sizeof buffer, "%lx", static_cast<unsigned long>(static_cast<uint32_t>(p_l_val[cell_no])));
      break;
    case kFloating: {
      const double v = p_double[cell_no];
      char format[16];
      // Magnitudes below 1 use the exponent form so that small values keep their digits:
      // 0.00000012 with 6 decimals would read 0.000000 in fixed form.
      std::snprintf(format, sizeof format, "%%.%d%s", p_acc[cell_no], std::fabs(v) < 1.0 ? "le" : "lf");
      format_floating(v, format, std::fabs(v) < 1.0 ? 'e' : 'f', p_acc[cell_no]);
      break;
    }
    default: buffer[0] = '\0'; break;
  }
}

void board::draw_value(int cell_no) {
  // A value that reads as before (a measurement whose digits did not move)
  // leaves the same pixels: nothing to erase or draw.
  Shown* shown = static_cast<std::size_t>(cell_no) < shown_.size() ? &shown_[static_cast<std::size_t>(cell_no)] : nullptr;
  // The position must be current before the comparison, which also catches a cell that has moved.
  // buffer must already hold the text to draw.
  get_cell_and_item_position(cell_no);
  if (shown && shown->valid && shown->x == value_x() && shown->y == cell_y && shown->color == char_color &&
      shown->back == board_color && shown->text == buffer)
    return;
  era_val(cell_no);
  setcolor(char_color);
  outtextxy(value_x(), cell_y, buffer);
  // Recorded last, because era_val has just marked the entry invalid.
  if (shown) *shown = Shown{true, static_cast<int16_t>(value_x()), cell_y, char_color, board_color, buffer};
}

void board::wr_value(int cell_no, const char* val_str) {
  ui::copy_name(buffer, val_str, value_max_char);
  char* slot = text_slot(cell_no);
  // The comparison uses the cut text, so a change beyond the column width counts as none. The kind
  // is tested too: after "ON" and then a number, the slot still holds "ON" although the cell shows
  // the number.
  if (p_type[cell_no] == kText && std::strcmp(slot, buffer) == 0) return;
  std::strcpy(slot, buffer);
  p_type[cell_no] = kText;
  if (!board_on_flag) return;
  draw_value(cell_no);  // buffer holds the cut text
}

void board::write_integer(int cell_no, int32_t value, int kind) {
  // The kind matters as much as the value: 255 reads 255 as an int but ff as an unsigned int.
  if (p_l_val[cell_no] == value && p_type[cell_no] == kind) return;
  p_l_val[cell_no] = value;
  p_type[cell_no] = kind;
  if (!board_on_flag) return;
  format_value(cell_no);
  draw_value(cell_no);
}

// The cast gives the same result whether plain char is signed or not: 0xFF is stored as -1.
void board::wr_value(int cell_no, char value) { write_integer(cell_no, static_cast<signed char>(value), 1); }

void board::wr_value(int cell_no, unsigned char value) { write_integer(cell_no, value, 2); }

void board::wr_value(int cell_no, int value) { write_integer(cell_no, value, 3); }

void board::wr_value(int cell_no, unsigned int value) {
  write_integer(cell_no, static_cast<int32_t>(static_cast<uint32_t>(value)), 4);
}

// Only the low 32 bits are kept where long is wider.
void board::wr_value(int cell_no, long value) { write_integer(cell_no, static_cast<int32_t>(value), 5); }

void board::wr_value(int cell_no, unsigned long value) {
  write_integer(cell_no, static_cast<int32_t>(static_cast<uint32_t>(value)), 6);
}

void board::wr_value(int cell_no, double floating_val, int accurate) {
  // NaN never equals itself and so always passes this test; draw_value still skips the painting if
  // the text is the same.
  if (p_double[cell_no] == floating_val && p_type[cell_no] == kFloating && p_acc[cell_no] == accurate) return;
  p_type[cell_no] = kFloating;
  p_double[cell_no] = floating_val;
  // A negative accurate keeps the cell's earlier number of decimals. The upper limit keeps the
  // text within kScratch.
  if (accurate >= 0) p_acc[cell_no] = std::min(accurate, kMaxDecimals);
  if (!board_on_flag) return;
  format_value(cell_no);
  draw_value(cell_no);
}

void board::wr_value(int cell_no, double floating_val, const char* acc_str) {
  if (p_double[cell_no] == floating_val && p_type[cell_no] == kFloating) return;
  p_type[cell_no] = kFloating;
  p_double[cell_no] = floating_val;
  if (!board_on_flag) return;
  // The format serves this drawing only and is not stored; dsp_board formats the value with p_acc.
  // It must contain exactly one conversion, for a double, within its first 9 characters.
  char format[10];
  ui::copy_name(format, acc_str, sizeof format - 1);
  format_floating(floating_val, format, style_of(format), precision_of(format));
  draw_value(cell_no);
}
