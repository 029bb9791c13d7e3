// Message boxes: a framed, titled text window showing the newest lines of a
// ring log, newest at the top. Destroying a box erases it from the screen.
#pragma once
#include <cstdint>
#include <memory>

class box {
 public:
  box(int box_x0, int box_y0, int msg_no, int msg_leng, int msg_max, int back_color);
  ~box();
  box(const box&) = delete;
  box& operator=(const box&) = delete;

  void set_margin(int x_left, int x_right, int y_top, int y_bottom, int around_top, int around_bottom,
                  int around_h);
  void set_color(int back_color, int msg_color, int top_msg_color, int around_color);
  void set_title(const char* title, int char_color);
  void dsp_log();
  void clr_box();
  void era_box();
  void save_msg(const char* log_str);
  void wr_msg(const char* log_str);
  void wr_msg(int line_no, const char* msg_str);
  void er_msg_line(int line_no);
  void back();
  void era_msg();
  void mov_box(int x, int y);

  int get_work_area();
  void wr_msg_line(int msg_no, int line_no);

  int16_t dsp_msg_no;
  int16_t max_msg_leng;
  int16_t msg_arry_max;
  int16_t x_min, y_min;
  int16_t x_max, y_max;
  int16_t x_r_margin, x_l_margin;
  int16_t y_t_margin, y_b_margin;
  int16_t msg_p;
  char* msg_log_arry;
  std::unique_ptr<char[]> point;
  int16_t box_color;
  int16_t char_color;
  int16_t top_char_color;
  int16_t back_box_color;
  int16_t arud_color;
  int16_t h_arud;
  int16_t top_arud;
  int16_t btm_arud;
  char title_arry[128];
  int16_t title_color;
  int16_t title_x0, title_y0;
  int16_t char_h, char_w;
  int16_t char_h_pad;

 private:
  void geometry();
  int pitch() const { return char_h + char_h_pad; }
  // Ring index of the entry shown on display line k.
  int entry_of_line(int k) const;
  char* entry_text(int msg_no) { return msg_log_arry + static_cast<std::size_t>(msg_no) * (max_msg_leng + 1); }
  int line_x() const { return x_min + h_arud + x_l_margin; }
  int line_y(int k) const { return y_min + top_arud + y_t_margin + k * pitch(); }
  void fill_face();
  void store(char* entry_slot, const char* text);
};
