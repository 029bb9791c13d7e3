// Value boards: a framed, titled grid of cells, each a name and a value. A
// cell remembers its last value and kind and is redrawn only when a write
// changes either, so writing every monitoring cycle costs nothing on screen.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class board {
 public:
  board(int item_no, int name_str_leng, int value_str_leng, int hrz_item, int x, int y, int back_color);
  ~board();
  board(const board&) = delete;
  board& operator=(const board&) = delete;

  // Makes it a board of n cells, all empty (before config_board and names).
  void set_item_count(int n);
  void config_board(int b_top, int b_btm, int b_right, int b_left, int space, int cell_hrz, int cell_ver,
                    int title_top);
  void set_color(int board, int str_color, int around);
  void set_title(const char* title, int char_color);
  // Stores the pointer; the name must outlive the board.
  void set_name(int item_index, const char* new_name);
  void dsp_board();
  void era_board();

  void wr_value(int cell_no, const char* val_str);        // kind 0: text, cut to the value column
  void wr_value(int cell_no, char value);                 // kind 1: signed decimal
  void wr_value(int cell_no, unsigned char value);        // kind 2: hexadecimal
  void wr_value(int cell_no, int value);                  // kind 3: signed decimal
  void wr_value(int cell_no, unsigned int value);         // kind 4: hexadecimal
  void wr_value(int cell_no, long value);                 // kind 5: signed decimal (32 bits)
  void wr_value(int cell_no, unsigned long value);        // kind 6: hexadecimal (32 bits)
  void wr_value(int cell_no, double floating_val, int accurate);          // kind 7, decimal count
  void wr_value(int cell_no, double floating_val, const char* acc_str);   // kind 7, printf format
  void era_val(int cell_no);
  void era_all_val();

  int get_work_area();
  void get_row_column(int i);
  void get_cell_and_item_position(int i);
  void wr_name(int cell_no);

  int16_t total_item;
  int16_t x0, y0;
  int16_t max_column;
  int16_t max_row;
  int16_t title_t_margin;
  int16_t cell_width, cell_hight;
  int16_t title_color;
  int16_t b_t_marg;
  int16_t b_l_marg;
  int16_t cell_h_space;
  int16_t cell_v_space;
  int16_t char_h, char_w;
  int16_t char_h_marg;
  int16_t board_width, board_hight;
  int16_t b_b_marg, b_r_marg;
  int16_t back_board_color;
  int16_t board_color;
  int16_t char_color;
  int16_t around_color;
  int16_t cell_x, cell_y;
  int16_t board_on_flag;
  int16_t column, row;
  const char** item_name_arry;
  std::unique_ptr<const char*[]> point;
  std::unique_ptr<int[]> p_val_type;
  int* p_type;
  double* p_double;
  std::unique_ptr<double[]> p_double_val;
  char* p_val_str;
  std::unique_ptr<char[]> p_str;
  int32_t* p_l_val;
  std::unique_ptr<int32_t[]> p_long;
  int* p_acc;
  std::unique_ptr<int[]> p_accurate;
  char title_arry[128];
  char buffer[128];
  int16_t title_x0, title_y0;
  int16_t name_max_char;
  int16_t value_max_char;
  int16_t name_value_space;

 private:
  void clear_items();
  void layout();
  void place_title();
  char* text_slot(int cell_no) { return p_val_str + static_cast<std::size_t>(cell_no) * (value_max_char + 1); }
  int value_x() const { return cell_x + name_max_char * char_w + name_value_space; }
  void write_integer(int cell_no, int32_t value, int kind);
  void format_value(int cell_no);
  void format_floating(double value, const char* format, char style, int decimals);
  void draw_value(int cell_no);

  // What each cell's value shows on screen now: a write whose text, place
  // and colours are those again draws nothing.
  struct Shown {
    bool valid = false;
    int16_t x = 0, y = 0, color = 0, back = 0;
    std::string text;
  };
  std::vector<Shown> shown_;
};

namespace ui {
// Shortens the text of a floating value below 1 to exactly width characters
// (width < 128): fewer decimals in the same style ('f' or 'e') first, then
// the exponent form with fewer digits, padded on the left with spaces; cut
// only when even that is too long.
void shorten_floating(double value, char style, int decimals, int width, char* out);
}  // namespace ui
