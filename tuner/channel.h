// The tuner's channel table: row 0 for direct tuning, rows 1..max_ch the
// channels, each with its frequency and the synthesizer settings that go with
// it; plus the intermediate frequency and the conversion mode. Both
// synthesizer drivers derive from it.
#pragma once
#include <memory>

struct ch_data_str {
  char ch_name[8];  // at most 7 characters, terminated
  double rx_f;      // receive frequency, Hz
  int charge_pump;
  int psc_div;      // prescaler ratio
  int ref_div;      // reference divider ratio
  int port_bits;    // bit n = port Pn
};

class channel {
 public:
  // Largest table a channel map may ask for: row numbers are 16-bit.
  static constexpr int max_table_ch = 32766;

  channel(double if_freq, void (*err_f)(int));
  ~channel() = default;
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;

  double if_frq();
  void if_frq(double if_frq_val);
  int get_data_area();  // storage for max_ch + 1 rows; -1 (and code -1) when none
  char* rd_ch_name();
  double rd_ch_f();
  void set_conv_mode(int mode);  // 0 LO = rx + IF, 1 LO = |rx - IF|; other values ignored
  double get_lo_f();
  void ret_to_ch_mod();  // leaves direct mode for the channel it began from
  void mk_std50m_tab();
  void mk_jc_tab();
  void mk_wtustd_tab();
  void chg_max_ch(int new_max_ch);  // keeps the old table when no storage
  int show_max_ch();
  void set_ch_frq(int ch_no, double ch_frq);
  int set_ch_data(int ch_no, ch_data_str ch_data);  // 1 = stored (row 1 also into row 0)

  int ch_idx;      // current row: 0 direct, 1..max_ch channel
  int min_ch;      // always 1
  int max_ch;
  int ch_idx_bak;  // channel current when direct tuning began
  double if_f;     // Hz
  ch_data_str* dbs_ch;
  void (*err_handler)(int);
  std::unique_ptr<ch_data_str[]> point;  // owns the rows dbs_ch works on
  int conv_mode;

  // The current row, and an outcome handed to the error handler.
  ch_data_str& cur() { return dbs_ch[ch_idx]; }
  void report(int code) {
    if (err_handler) err_handler(code);
  }

 private:
  // Row storage for max_ch + 1 rows, or null (code -1 reported) if there is none.
  std::unique_ptr<ch_data_str[]> new_rows(int rows_max_ch);
  // Sets max_ch and a fresh table; false (max_ch as before) when no storage.
  bool begin_table(int new_max_ch);
  void fill_row(int row, const char* name, double rx_f, int cp, int psc, int ref);
};
