/*
 * Keeps the table a synthesizer driver tunes from: it builds one of three built-in tables or a
 * zeroed one, and reads or changes rows. ch_idx picks the current row, and the oscillator
 * frequency comes from that row, the intermediate frequency and the conversion mode. point owns
 * the rows and dbs_ch points at the same ones, so both have to change together.
 */
#include "tuner/channel.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

channel::channel(double if_freq, void (*err_f)(int))
    : ch_idx(1), min_ch(1), max_ch(1), ch_idx_bak(1), if_f(if_freq), dbs_ch(nullptr), err_handler(err_f),
      conv_mode(0) {
  mk_std50m_tab();
}

double channel::if_frq() { return if_f; }

void channel::if_frq(double if_frq_val) { if_f = if_frq_val; }

// Allocates one row more than asked for, because of row 0, and zeroes them all. A count outside 1
// to max_table_ch and a failed allocation both give null and code -1; the table in use is not
// touched.
std::unique_ptr<ch_data_str[]> channel::new_rows(int rows_max_ch) {
  std::unique_ptr<ch_data_str[]> rows;
  if (rows_max_ch >= 1 && rows_max_ch <= max_table_ch)
    rows.reset(new (std::nothrow) ch_data_str[static_cast<std::size_t>(rows_max_ch) + 1]());
  if (!rows && err_handler) err_handler(-1);
  return rows;
}

int channel::get_data_area() {
  auto rows = new_rows(max_ch);
  if (!rows) return -1;
  // Frees the old rows, so a pointer obtained from rd_ch_name before this is no longer valid.
  point = std::move(rows);
  dbs_ch = point.get();
  return 0;
}

bool channel::begin_table(int new_max_ch) {
  const int old_max = max_ch;
  // Has to come before get_data_area, which takes the table size from max_ch.
  max_ch = new_max_ch;
  if (get_data_area() != 0) {
    max_ch = old_max;  // the old table stays, and with it its size
    return false;
  }
  // A built-in table may be shorter than the one it replaces.
  if (ch_idx > max_ch) ch_idx = 1;
  if (ch_idx_bak > max_ch) ch_idx_bak = 1;
  return true;
}

void channel::fill_row(int row, const char* name, double rx_f, int cp, int psc, int ref) {
  ch_data_str& r = dbs_ch[row];
  std::snprintf(r.ch_name, sizeof r.ch_name, "%s", name);
  r.rx_f = rx_f;
  r.charge_pump = cp;
  r.psc_div = psc;
  r.ref_div = ref;
  r.port_bits = 0;
}

char* channel::rd_ch_name() { return cur().ch_name; }

double channel::rd_ch_f() { return cur().rx_f; }

void channel::set_conv_mode(int mode) {
  if (mode == 0 || mode == 1) conv_mode = mode;
}

double channel::get_lo_f() {
  const double rx = cur().rx_f;
  // In mode 1, a channel at 950 MHz with an IF of 480 MHz gives 470 MHz. The absolute value keeps
  // the result positive when the channel lies below the IF.
  return std::fabs(conv_mode == 0 ? rx + if_f : rx - if_f);
}

void channel::ret_to_ch_mod() {
  if (ch_idx == 0) ch_idx = ch_idx_bak;
}

void channel::mk_std50m_tab() {
  if (!begin_table(25)) return;
  fill_row(0, "Direct", 1500e6, 0, 2, 64);
  double f = 950e6;
  for (int n = 1; n <= max_ch; ++n, f += 50e6) {
    fill_row(n, std::to_string(n).c_str(), f, 0, 2, 64);
  }
}

void channel::mk_jc_tab() {
  // The rows name no prescaler; 16 goes with their reference ratio 512.
  constexpr int psc = 16;
  if (!begin_table(16)) return;
  fill_row(0, "Direct", 1500e6, 142, psc, 512);
  double f = 1308e6;
  for (int n = 1; n <= max_ch; ++n, f += 15e6) {
    fill_row(n, ("K-" + std::to_string(n + 12)).c_str(), f, 142, psc, 512);
  }
}

void channel::mk_wtustd_tab() {
  if (!begin_table(136)) return;
  fill_row(0, "Direct", 57e6, 0, 1, 16);
  double f = 57e6;
  for (int n = 1; n <= max_ch; ++n) {
    if (n == 4) f = 79e6;
    if (n == 6) f = 75e6;
    fill_row(n, std::to_string(n).c_str(), f, 0, f >= 2000e6 ? 2 : 1, 16);
    f += 6e6;
  }
}

// Starts again at channel 1 with zeroed rows, which have no frequency or divider ratios until
// set_ch_data fills them.
void channel::chg_max_ch(int new_max_ch) {
  auto rows = new_rows(new_max_ch);
  if (!rows) return;
  point = std::move(rows);
  dbs_ch = point.get();
  max_ch = new_max_ch;
  min_ch = 1;
  ch_idx = 1;
  ch_idx_bak = 1;
}

int channel::show_max_ch() { return max_ch; }

void channel::set_ch_frq(int ch_no, double ch_frq) {
  if (ch_no >= 1 && ch_no <= max_ch) dbs_ch[ch_no].rx_f = ch_frq;
}

int channel::set_ch_data(int ch_no, ch_data_str ch_data) {
  if (ch_no < 1 || ch_no > max_ch) return 0;
  ch_data.ch_name[sizeof ch_data.ch_name - 1] = '\0';  // a name that filled the field still ends
  dbs_ch[ch_no] = ch_data;
  // Gives direct tuning the synthesizer settings of channel 1.
  if (ch_no == 1) dbs_ch[0] = ch_data;
  return 1;
}
