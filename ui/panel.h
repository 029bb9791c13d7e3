// Menu panels: a titled rectangle of named cells in a grid, one of them
// highlighted, each with an item handler that waits for a key and tells the
// panel what to do. Also the monitor hook and the key functions every wait
// for a key in the tool goes through.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

// Item handler: f(left_edge, cell_y, not_used) returns a key code.
typedef int (*ifunc)(int, int, int);

// ---- Monitor hook: run once by every key function before it reads a key ----
extern void (*user_mon)();
extern int mon_flag;
void set_monf(void (*mon_f)());
void clr_monf();
void mon();
// The hook of a form's typing wait: the monitoring goes on there for what is
// recorded and served, while the screen stands still until the edit ends.
// Runs only while the monitor hook is installed.
void set_typing_monf(void (*mon_f)());
void typing_mon();

// ---- Extended-key hook: an extended key the key functions do not map (F1
// and the like) is handed to it by scan code before it is answered as 0 ----
void set_ext_key_f(void (*ext_f)(int scan_code));
// How many panel selections (select) and form edits are running, nested.
int select_depth();
// Counts one more for as long as it lives (a form's own key loop).
struct SelectionLevel {
  SelectionLevel();
  ~SelectionLevel();
  SelectionLevel(const SelectionLevel&) = delete;
  SelectionLevel& operator=(const SelectionLevel&) = delete;
};

// How many entry forms are open, nested: mouse clicks and F2 wait for them
// to close (forms are worked with the keyboard).
int form_depth();
struct FormLevel {
  FormLevel();
  ~FormLevel();
  FormLevel(const FormLevel&) = delete;
  FormLevel& operator=(const FormLevel&) = delete;
};

// ---- Key functions (arguments ignored) ----
// Results: 1 Enter, 2 Up, 3 Down, 4 Left, 5 Right, 6 Esc, 7 Space, 0 another
// extended key, -1 finish; any other key its byte as a signed 8-bit value.
int default_f(int dum1, int dum2, int dum3);
int esc_esc_f(int dum1, int dum2, int dum3);
int ent_esc_esc_f(int dum1, int dum2, int dum3);
int left_esc_f(int dum1, int dum2, int dum3);
int left_ent_exitf(int dum1, int dum2, int dum3);
int ent_esc_f(int dum1, int dum2, int dum3);
int ent_exitf(int dum1, int dum2, int dum3);

class panel {
 public:
  panel(int item_no, int str_leng, int hrz_item, int x, int y, int back_color);
  ~panel();
  panel(const panel&) = delete;
  panel& operator=(const panel&) = delete;

  void config_panel(int p_top, int p_btm, int p_right, int p_left, int str_hrz, int cell_h, int cell_hrz,
                    int cell_ver, int title_top);
  void set_color(int panel_back, int dis_cell, int act_cell, int dis_str, int act_str);
  void set_title(const char* title, int char_color);
  void chg_item_name(int item_index, const char* new_name);
  void chg_act_name(const char* new_name);
  char* rd_item_name(int item_index);
  void set_item_name(const char* const* func_name);
  void set_item_func(int item_index, int (*item_f)(int, int, int));
  void dsp_panel();
  void era_panel();
  void mov_panel(int x, int y);
  void act_cell(int cell_no);
  void wr_cell(int cell_no);
  void mov_r();
  void mov_l();
  void mov_up();
  void mov_down();
  int select();
  void select_end();
  // The item whose cell holds screen position (x, y), or -1.
  int item_at(int x, int y);
  // Bit i: item i acts on Enter rather than opening with Right, which is
  // what a mouse click on it sends.
  uint32_t enter_items = 0;

  int get_name_area();
  int get_work_area();
  void get_row_column(int i);
  void get_cell_and_item_position(int i);

  int16_t act_cell_idx;
  int16_t total_item;
  int16_t char_h, char_w;
  int16_t x0, y0;
  int16_t item_x, item_y;
  int16_t max_column;
  int16_t max_row;
  int16_t title_t_margin;
  int16_t cell_width, cell_hight;
  int16_t title_color;
  int16_t p_t_marg;
  int16_t p_l_marg;
  int16_t char_h_marg;
  int16_t cell_h_space;
  int16_t cell_v_space;
  int16_t char_v_marg;
  ifunc* item_func;
  std::unique_ptr<ifunc[]> item_func_p;
  int16_t cell_x, cell_y;
  int16_t panel_width, panel_hight;
  int16_t panel_on_flag;
  int16_t act_char_color;
  int16_t p_b_marg, p_r_marg;
  int16_t back_panel_color;
  int16_t panel_color;
  int16_t cell_color;
  int16_t act_cell_color;
  int16_t char_color;
  int16_t max_char;
  int16_t index;
  int16_t column, row;
  char** item_arry;
  std::unique_ptr<char*[]> point;
  char* name_arry;
  std::unique_ptr<char[]> name_point;
  char title_arry[128];
  int16_t title_x0, title_y0;

 private:
  void layout();
  void place_title();
  int columns() const { return max_column + 1; }
};

namespace ui {
// Ends the program as the toolkit does when memory runs out: the message on
// standard output, exit status 1.
[[noreturn]] void out_of_memory();
// Copies at most max_chars bytes of text (null = empty) into slot and terminates it.
void copy_name(char* slot, const char* text, int max_chars);

// A menu is a column of named items, each with its handler.
struct menu_item {
  const char* name;
  ifunc handler;
};
template <std::size_t N>
void set_menu_items(panel& p, const menu_item (&items)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    p.chg_item_name(static_cast<int>(i), items[i].name);
    p.set_item_func(static_cast<int>(i), items[i].handler);
  }
}
}  // namespace ui
