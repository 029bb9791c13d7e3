// The tuning steps both synthesizer drivers share. They differ only in the
// width of the divider and in how a message reaches the chip, which each
// driver supplies (its get_div store and its send).
#pragma once
#include <cmath>

#include "tuner/channel.h"

// Tuning range of both synthesizer drivers, Hz (limits included).
inline constexpr double tuner_min_rx_f = 950e6;
inline constexpr double tuner_max_rx_f = 2150e6;

namespace tuning {

// The divider for the current row, rounded to the nearest count (a half goes
// up), with step_frq updated; -1 after reporting 4 when the row gives no step
// or the divider exceeds max_n, so the caller keeps what was programmed.
template <class Chip>
long divider(Chip& c, long max_n) {
  const ch_data_str& r = c.cur();
  const double step = r.psc_div * c.xtal_f / r.ref_div;
  if (!(step > 0.0) || !std::isfinite(step)) {
    c.report(4);
    return -1;
  }
  c.step_frq = step;
  const double x = c.get_lo_f() / c.step_frq;
  double n = std::trunc(x);
  if (x - n >= 0.5) n += 1.0;
  if (n > static_cast<double>(max_n)) {
    c.report(4);
    return -1;
  }
  return static_cast<long>(n);
}

// Tunes to a frequency through the direct-tuning row 0, remembering the
// channel that was current. Out of range: code 4, nothing touched, 1.
template <class Chip>
int direct(Chip& c, double rx_frq) {
  c.dir_frq = rx_frq;
  if (rx_frq < tuner_min_rx_f || rx_frq > tuner_max_rx_f) {
    c.report(4);
    return 1;
  }
  if (c.ch_idx != 0) {
    c.ch_idx_bak = c.ch_idx;
    c.ch_idx = 0;
  }
  c.offset_step = 0;
  c.dbs_ch[0].rx_f = rx_frq;
  c.get_div();
  c.send();
  return 0;
}

template <class Chip>
int ch_no(Chip& c, int n) {
  c.offset_step = 0;
  if (n < c.min_ch || n > c.max_ch) {
    c.report(3);
    return 1;
  }
  c.ch_idx = n;
  c.get_div();
  c.send();
  return 0;
}

// Next (+1) or previous (-1) channel, wrapping, leaving direct mode.
template <class Chip>
void step_channel(Chip& c, int direction) {
  c.offset_step = 0;
  c.ret_to_ch_mod();
  if (direction > 0)
    c.ch_idx = c.ch_idx >= c.max_ch ? c.min_ch : c.ch_idx + 1;
  else
    c.ch_idx = c.ch_idx <= c.min_ch ? c.max_ch : c.ch_idx - 1;
  c.get_div();
  c.send();
}

}  // namespace tuning
