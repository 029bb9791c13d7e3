// Entry forms: panels whose cells show values the user overwrites by typing.
//   entry   an integer typed in hexadecimal, handed to the cell's write callback
//   entryi  a decimal integer with limits
//   entryf  a number typed in millions (MHz, Msymbol/s) kept in base units, with limits
//   entrys  a free text
// Row names are drawn left of each row and column names above each column.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/panel.h"

typedef int (*rd_func)();
typedef int (*wr_func)(int);
typedef int (*ex_func)();
typedef int (*rdi_func)();
typedef int (*wri_func)(int);
typedef double (*rdf_func)();
typedef int (*wrf_func)(double);

// The callbacks every cell starts with: read 0, accept everything.
int rd_dummy();
int wr_dummy(int value);
int ex_dummy();
int rdi_dummy();
int wri_dummy(int value);
double rdf_dummy();
int wrf_dummy(double value);

class entry : public panel {
 public:
  entry(int item_no, int str_leng, int hrz_item, int x, int y, int back_color, int entry_char_no,
        int entry_start_position);
  ~entry();

  void set_row_name(int row_no, const char* name_str);
  void set_col_name(int col_no, const char* name_str);
  void dsp();
  void sele_ent();
  void set_rd_func(int item_index, int (*read_f)());
  void set_wr_func(int item_index, int (*write_f)(int));
  void set_ex_func(int item_index, int (*exec_f)());
  void link_reg();

  int get_row_col_name_area();
  int get_work_area();
  void write_row_col_name();
  void ent_position();
  void wr_cursol(int offset);
  int ent_val(char first_cahr);

  rd_func* show_f;
  std::unique_ptr<rd_func[]> show_p;
  wr_func* wr_f;
  std::unique_ptr<wr_func[]> wr_p;
  ex_func* ex_f;
  std::unique_ptr<ex_func[]> ex_p;
  const char** row_name;
  const char** col_name;
  std::unique_ptr<const char*[]> row_name_point;
  std::unique_ptr<const char*[]> col_name_point;
  int16_t buf_idx;
  int16_t ent_char_no;
  int16_t old_new_space;
  char str_buf[64];
  int16_t ent_p_x, ent_p_y;
};

// A form of numbers with limits: T int for entryi (decimal, as typed), T
// double for entryf (typed and shown in millions, kept in base units).
template <typename T>
class number_entry : public panel {
 public:
  using read_func = T (*)();
  using write_func = int (*)(T);
  struct limits {
    T* p_val;
    T min;
    T max;
  };

  number_entry(int item_no, int str_leng, int hrz_item, int x, int y, int back_color, int entry_char_no,
               int entry_start_position);
  ~number_entry();

  void set_row_name(int row_no, const char* name_str);
  void set_col_name(int col_no, const char* name_str);
  void dsp();
  void sele_ent();
  void set_rd_func(int item_index, read_func read_f);
  void set_wr_func(int item_index, write_func write_f);
  void set_item_val(int entry_idx, T* entry_val, T min_val, T max_val);
  void set_resol(int min_feeld, int resolution);  // entryf only: the width and decimals shown
  void link_freg();

  int get_row_col_name_area();
  int get_work_area();
  int get_val_area();
  void write_row_col_name();
  void ent_position();
  void wr_cursol(int offset);
  int ent_val(char first_cahr);

  read_func* show_f;
  std::unique_ptr<read_func[]> show_p;
  write_func* wr_f;
  std::unique_ptr<write_func[]> wr_p;
  const char** row_name;
  const char** col_name;
  std::unique_ptr<const char*[]> row_name_point;
  std::unique_ptr<const char*[]> col_name_point;
  limits* val_arry;
  std::unique_ptr<limits[]> val_point;
  T dummy;
  int16_t buf_idx;
  int16_t ent_char_no;
  int16_t old_new_space;
  char str_buf[64];
  int16_t ent_p_x, ent_p_y;
  char resol[10];
};

using entryi = number_entry<int>;
using entryf = number_entry<double>;

class entrys : public panel {
 public:
  entrys(int item_no, int str_leng, int hrz_item, int x, int y, int back_color, int entry_char_no,
         int entry_start_position);
  ~entrys();

  void set_row_name(int row_no, const char* name_str);
  void set_col_name(int col_no, const char* name_str);
  void dsp();
  void sele_ent();
  // Reads one scan code and moves the highlight for Up, Down, Left, Right.
  void mov_cell();

  int get_row_col_name_area();
  void write_row_col_name();
  void ent_position();
  void wr_cursol(int offset);
  int ent_val(char first_cahr);

  const char** row_name;
  const char** col_name;
  std::unique_ptr<const char*[]> row_name_point;
  std::unique_ptr<const char*[]> col_name_point;
  int16_t buf_idx;
  int16_t ent_char_no;
  int16_t old_new_space;
  char str_buf[64];
  int16_t ent_p_x, ent_p_y;
};
