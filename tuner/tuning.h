// The tuning steps both synthesizer drivers share, and the class they both
// derive from. They differ only in the width of the divider and in how a
// message reaches the chip, which each driver supplies (its get_div store,
// its send and its programming bytes).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "platform/runtime/clock.h"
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

// One message of n bytes in one transaction: 0 sent, 1 a byte was not
// acknowledged (the rest are not sent), 2 the start condition failed.
int send_checked(const uint8_t* bytes, int n);
// The same bytes without looking at acknowledges: 2 on a failed start, else 0.
int send_ignoring_acks(const uint8_t* bytes, int n);
// The status byte read at write address + 1, or -1 when the start failed.
int read_status(uint8_t write_addr);

// Port bit n of the current row (bits beyond the 16-bit word are ignored).
template <class Chip>
void set_port_bit(Chip& c, int bit_no, int bit_dat) {
  if (bit_no < 0 || bit_no > 15) return;
  if (bit_dat)
    c.cur().port_bits |= 1 << bit_no;
  else
    c.cur().port_bits &= ~(1 << bit_no);
}
template <class Chip>
int port_bit(Chip& c, int bit_no) {
  if (bit_no < 0 || bit_no > 15) return 0;
  return (c.cur().port_bits >> bit_no) & 1;
}

// The full message, the lock-up wait and the lock test, reported as 2, 1, 5 or 0.
template <class Chip>
int def_send(Chip& c) {
  const int r = c.txall_rdack();
  if (r == 2 || r == 1) {
    c.report(r);
    return 1;
  }
  platform::wait_ms(std::max(c.lkup_wait, 0));
  if (c.is_lock()) {
    c.report(0);
    return 0;
  }
  c.report(5);
  return 1;
}

// A failed read reports 2 and keeps the previous status byte.
template <class Chip>
unsigned char def_rd(Chip& c) {
  const int b = read_status(c.adr_byte);
  if (b < 0) {
    c.report(2);
    return 0;
  }
  c.rd_dat = static_cast<unsigned char>(b);
  return c.rd_dat;
}

// A transmit hook's 2, 1 or 5 is reported as such (result 1); anything else as 0.
template <class Chip>
int exe_hook(Chip& c, int (*hook)()) {
  const int r = hook();
  if (r == 2 || r == 1 || r == 5) {
    c.report(r);
    return 1;
  }
  c.report(0);
  return 0;
}

template <class Chip>
unsigned char exe_user_rd(Chip& c) {
  unsigned char b = c.rd_dat;
  if (c.rd_func(&b) == 2) {
    c.report(2);
    return 0;
  }
  c.rd_dat = b;
  return c.rd_dat;
}

// The operations both drivers have alike, written once. `Chip` is the
// driver that derives from it (sp5055, sp5659): it holds the fields, in its
// own declared order after channel's (this class has none), and supplies
// get_div, send, and privately message() (its programming bytes), divider()
// (the divider's view of prog_div) and send_step() (how a fine step is sent).
template <class Chip>
class synthesizer : public channel {
 public:
  using channel::channel;

  void set_lkup_wait(int wait_time) { chip().lkup_wait = wait_time; }
  int show_lkup_wait() { return chip().lkup_wait; }
  void port_bit(int bit_no, int bit_dat) { set_port_bit(chip(), bit_no, bit_dat); }
  int port_bit(int bit_no) { return tuning::port_bit(chip(), bit_no); }

  // The transmit and read hooks: set stores the function and turns it on,
  // clr turns it off (the function stays).
  void set_u_send(int (*new_func)()) {
    chip().send_func = new_func;
    chip().user_send_flg = 1;
  }
  void clr_u_send() { chip().user_send_flg = 0; }
  void set_u_rd(int (*new_func)(unsigned char*)) {
    chip().rd_func = new_func;
    chip().user_rd_flg = 1;
  }
  void clr_u_rd() { chip().user_rd_flg = 0; }

  int direct(double rx_frq) { return tuning::direct(chip(), rx_frq); }
  int ch_no(int n) { return tuning::ch_no(chip(), n); }
  void up() { step_channel(chip(), +1); }
  void down() { step_channel(chip(), -1); }
  // Fine tuning: one divider count up or down, sent as the driver sends a
  // step; clr_step takes them all back and sends the whole message.
  int step_inc() { return fine_step(+1); }
  int step_dec() { return fine_step(-1); }
  void clr_step() {
    auto& n = chip().divider();
    n = static_cast<std::remove_reference_t<decltype(n)>>(n - chip().offset_step);
    chip().offset_step = 0;
    chip().send();
  }
  int show_offset() { return chip().offset_step; }
  double show_stepf() { return chip().step_frq; }

  unsigned char rd_s() { return chip().user_rd_flg && chip().rd_func ? exe_user_rd() : def_rd(); }
  int is_lock() {
    rd_s();
    return (chip().rd_dat & 0x40) ? 1 : 0;
  }
  // The whole message, acknowledges checked (0, 1 refused, 2 no start) or not.
  int txall_rdack() {
    const auto msg = chip().message();
    return send_checked(msg.data(), static_cast<int>(msg.size()));
  }
  int txall_igack() {
    const auto msg = chip().message();
    return send_ignoring_acks(msg.data(), static_cast<int>(msg.size()));
  }

  int def_send() { return tuning::def_send(chip()); }
  unsigned char def_rd() { return tuning::def_rd(chip()); }
  int exe_user_send() { return exe_hook(chip(), chip().send_func); }
  unsigned char exe_user_rd() { return tuning::exe_user_rd(chip()); }

 protected:
  // Every row's PLL settings to the chip's defaults, the port bits cleared.
  void default_rows(int psc_div, int ref_div) {
    if (!dbs_ch) return;
    for (int i = 0; i <= max_ch; ++i) {
      dbs_ch[i].charge_pump = 0;
      dbs_ch[i].psc_div = psc_div;
      dbs_ch[i].ref_div = ref_div;
      dbs_ch[i].port_bits = 0;
    }
  }

 private:
  Chip& chip() { return static_cast<Chip&>(*this); }
  int fine_step(int counts) {
    auto& n = chip().divider();
    n = static_cast<std::remove_reference_t<decltype(n)>>(n + counts);
    chip().offset_step += counts;
    chip().send_step();
    return chip().offset_step;
  }
};

}  // namespace tuning
