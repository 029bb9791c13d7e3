#include "ui/box.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/screen/graphics.h"
#include "ui/layout.h"
#include "ui/panel.h"

namespace {

constexpr int kLinePitch = 16;

// First bytes of a two-byte character in the Shift-JIS code page.
bool sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

box::box(int box_x0, int box_y0, int msg_no, int msg_leng, int msg_max, int back_color)
    : dsp_msg_no(static_cast<int16_t>(std::max(msg_no, 0))),
      max_msg_leng(static_cast<int16_t>(std::max(msg_leng, 0))),
      // The ring must hold every shown line (and at least one entry).
      msg_arry_max(static_cast<int16_t>(std::max({msg_max, msg_no, 1}))),
      x_min(static_cast<int16_t>(box_x0)),
      y_min(static_cast<int16_t>(box_y0)),
      x_max(0),
      y_max(0),
      x_r_margin(10),
      x_l_margin(10),
      y_t_margin(5),
      y_b_margin(5),
      msg_p(0),
      msg_log_arry(nullptr),
      box_color(1),
      char_color(7),
      top_char_color(15),
      back_box_color(static_cast<int16_t>(back_color)),
      arud_color(7),
      h_arud(5),
      top_arud(30),
      btm_arud(5),
      title_arry{},
      title_color(0),
      title_x0(0),
      title_y0(0),
      char_h(static_cast<int16_t>(textheight("H"))),
      char_w(static_cast<int16_t>(textwidth("W"))),
      char_h_pad(static_cast<int16_t>(std::max(kLinePitch - char_h, 0))) {
  set_margin(x_l_margin, x_r_margin, y_t_margin, y_b_margin, top_arud, btm_arud, h_arud);
  if (get_work_area() != 0) ui::out_of_memory();
  // Lines may be drawn before enough messages have arrived, so unused slots must read as empty
  // text.
  for (int i = 0; i < msg_arry_max; ++i) entry_text(i)[0] = '\0';
}

// Paints over the box, so the graphics screen must still be open when the object is destroyed.
box::~box() { era_box(); }

int box::get_work_area() {
  point.reset(new (std::nothrow) char[static_cast<std::size_t>(msg_arry_max) * (max_msg_leng + 1)]);
  msg_log_arry = point.get();
  return msg_log_arry ? 0 : -1;
}

void box::geometry() {
  // With the default margins, 40 characters of 8 pixels give 10 + 320 + 20 = 350 pixels.
  x_max = static_cast<int16_t>(x_min + 2 * h_arud + max_msg_leng * char_w + x_r_margin + x_l_margin);
  y_max = static_cast<int16_t>(y_min + top_arud + btm_arud + dsp_msg_no * pitch() + y_t_margin + y_b_margin);
  title_x0 = ui::centred_title_x(x_min, x_max - x_min, title_arry, char_w);
  title_y0 = static_cast<int16_t>(y_min + (top_arud - char_h) / 2);
}

void box::set_margin(int x_left, int x_right, int y_top, int y_bottom, int around_top, int around_bottom,
                     int around_h) {
  x_l_margin = static_cast<int16_t>(x_left);
  x_r_margin = static_cast<int16_t>(x_right);
  y_t_margin = static_cast<int16_t>(y_top);
  y_b_margin = static_cast<int16_t>(y_bottom);
  top_arud = static_cast<int16_t>(around_top);
  btm_arud = static_cast<int16_t>(around_bottom);
  h_arud = static_cast<int16_t>(around_h);
  geometry();
}

void box::set_color(int back_color, int msg_color, int top_msg_color, int around_color) {
  box_color = static_cast<int16_t>(back_color);
  char_color = static_cast<int16_t>(msg_color);
  top_char_color = static_cast<int16_t>(top_msg_color);
  arud_color = static_cast<int16_t>(around_color);
}

void box::set_title(const char* title, int color) {
  ui::copy_name(title_arry, title, sizeof title_arry - 1);
  title_color = static_cast<int16_t>(color);
  geometry();
}

int box::entry_of_line(int k) const {
  const int m = msg_arry_max;
  return (((msg_p - 1 - k) % m) + m) % m;
}

// Covers the text area but leaves frame and title standing, so wr_msg need not repaint them.
void box::fill_face() {
  setfillstyle(1, box_color);
  bar(x_min + h_arud, y_min + top_arud, x_max - h_arud, y_max - btm_arud);
}

void box::clr_box() {
  setfillstyle(1, arud_color);
  bar(x_min, y_min, x_max, y_max);
  fill_face();
  if (top_arud >= char_h) {
    setcolor(title_color);
    outtextxy(title_x0, title_y0, title_arry);
  }
}

void box::dsp_log() {
  clr_box();
  for (int k = 0; k < dsp_msg_no; ++k) wr_msg_line(entry_of_line(k), k);
}

void box::era_box() {
  setfillstyle(1, back_box_color);
  bar(x_min, y_min, x_max, y_max);
}

void box::wr_msg_line(int msg_no, int line_no) {
  setcolor(line_no == 0 ? top_char_color : char_color);
  outtextxy(line_x(), line_y(line_no), entry_text(msg_no));
}

// Copies at most max_msg_leng bytes; a cut that would leave the first byte of
// a two-byte character alone drops that byte too.
void box::store(char* slot, const char* text) {
  if (!text) text = "";
  int n = 0;
  while (n < max_msg_leng && text[n]) {
    slot[n] = text[n];
    ++n;
  }
  if (text[n] != '\0' && n > 0 && sjis_lead(static_cast<unsigned char>(slot[n - 1]))) --n;
  slot[n] = '\0';
}

// Stores without drawing; once the ring is full, the oldest entry is overwritten.
void box::save_msg(const char* log_str) {
  store(entry_text(msg_p), log_str);
  msg_p = static_cast<int16_t>(msg_p + 1 >= msg_arry_max ? 0 : msg_p + 1);
}

void box::wr_msg(const char* log_str) {
  save_msg(log_str);
  fill_face();
  for (int k = 0; k < dsp_msg_no; ++k) wr_msg_line(entry_of_line(k), k);
}

void box::wr_msg(int line_no, const char* msg_str) {
  if (line_no < 0 || line_no >= dsp_msg_no) return;
  // The old text has to go first: it is erased by drawing it again in the face colour, which needs
  // the entry before store replaces it.
  er_msg_line(line_no);
  const int e = entry_of_line(line_no);
  store(entry_text(e), msg_str);
  wr_msg_line(e, line_no);
}

void box::er_msg_line(int line_no) {
  if (line_no < 0 || line_no >= dsp_msg_no) return;
  const int e = entry_of_line(line_no);
  setcolor(box_color);
  outtextxy(line_x(), line_y(line_no), entry_text(e));
  // Emptied so that a later dsp_log leaves the line blank.
  entry_text(e)[0] = '\0';
}

void box::back() { msg_p = static_cast<int16_t>(msg_p - 1 < 0 ? msg_arry_max - 1 : msg_p - 1); }

// Empties the ring but leaves msg_p and the screen as they are.
void box::era_msg() {
  for (int i = 0; i < msg_arry_max; ++i) entry_text(i)[0] = '\0';
}

void box::mov_box(int x, int y) {
  // Works from the old corners, so it must run before x_min and y_min change; geometry then moves
  // the far corner.
  era_box();
  x_min = static_cast<int16_t>(x);
  y_min = static_cast<int16_t>(y);
  geometry();
  dsp_log();
}
