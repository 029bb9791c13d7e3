/*
 * Turns the current table row into the bytes that program the synthesizer and sends them whole or
 * in part. get_div keeps the divider in prog_div, and the message builders combine it with the
 * row's charge pump and port bits. Each send takes an installed hook or the default transmission,
 * and its outcome goes to the error handler. Changing the charge pump sends nothing by itself; a
 * send must follow.
 */
#include "tuner/sp5055.h"

#include <array>
#include <cmath>

namespace {

constexpr int kMaxDivider = 0x7FFF;
constexpr int kPsc = 16;
constexpr int kRef = 512;

// Port bits live in an int of 16 bits; other bit numbers mean nothing.

}  // namespace

sp5055::sp5055(unsigned char slv_adr, double xtal, double if_freq, void (*err_f)(int))
    : synthesizer(if_freq, err_f), adr_byte(slv_adr), xtal_f(xtal), send_func(nullptr), pdiv_func(nullptr),
      cpio_func(nullptr), rd_func(nullptr), user_send_flg(0), user_pdiv_flg(0), user_cpio_flg(0),
      user_rd_flg(0), prog_div{}, step_frq(0.0), dir_frq(0.0), offset_step(0), rd_dat(0), lkup_wait(200) {
  // The rows need their ratios before get_div, which divides by ref_div: 16 * 4 MHz / 512 gives
  // the 125 kHz step.
  default_rows(kPsc, kRef);
  err_handler = err_f;
  if (dbs_ch) get_div();
}

// Row 0 is checked too. The result is 1 even when everything was corrected, so only a second call
// confirms a good table; prog_div is not recalculated.
int sp5055::chk_chtab(int correct_sw) {
  int bad = 0;
  for (int i = 0; i <= max_ch; ++i) {
    ch_data_str& r = dbs_ch[i];
    if (r.charge_pump != 0 && r.charge_pump != 1) {
      bad = 1;
      if (correct_sw) r.charge_pump = 0;
    }
    if (r.psc_div != kPsc) {
      bad = 1;
      if (correct_sw) r.psc_div = kPsc;
    }
    if (r.ref_div != kRef) {
      bad = 1;
      if (correct_sw) r.ref_div = kRef;
    }
  }
  return bad;
}

void sp5055::cpc(int cp_select) {
  if (cp_select == 0 || cp_select == 1) cur().charge_pump = cp_select;
}
int sp5055::cpc() { return cur().charge_pump; }

void sp5055::set_u_pdiv(int (*new_func)()) {
  pdiv_func = new_func;
  user_pdiv_flg = 1;
}
void sp5055::set_u_cpio(int (*new_func)()) {
  cpio_func = new_func;
  user_cpio_flg = 1;
}
void sp5055::clr_u_pdiv() { user_pdiv_flg = 0; }
void sp5055::clr_u_cpio() { user_cpio_flg = 0; }

void sp5055::get_div() {
  // At 125 kHz an oscillator frequency of 1429.5 MHz gives 11436, sent as 0x2C, 0xAC. A negative
  // result leaves the previous divider in place.
  if (const long n = tuning::divider(*this, kMaxDivider); n >= 0) prog_div.int_data = static_cast<uint16_t>(n);
}

double sp5055::rd_rxfrq() { return prog_div.int_data * step_frq - if_f; }

int sp5055::send() { return user_send_flg && send_func ? exe_user_send() : def_send(); }
int sp5055::send_pdiv() { return user_pdiv_flg && pdiv_func ? exe_user_pdiv() : def_pdiv(); }
int sp5055::send_cpio() { return user_cpio_flg && cpio_func ? exe_user_cpio() : def_cpio(); }

int sp5055::tx_reported(const uint8_t* bytes, int n) {
  const int r = tuning::send_checked(bytes, n);
  // The handler learns whether it was 1 or 2; the caller only sees that the transmission failed.
  report(r);
  return r == 0 ? 0 : 1;
}

std::array<uint8_t, 5> sp5055::message() {
  return {adr_byte, div_high(), prog_div.bytes.byte0, static_cast<uint8_t>(get_byte4()),
          static_cast<uint8_t>(cur().port_bits & 0xFF)};
}

int sp5055::get_byte4() { return cur().charge_pump == 1 ? 0xCE : 0x8E; }

int sp5055::show_byte_data(int byte_no) {
  switch (byte_no) {
    case 1: return adr_byte;
    case 2: return div_high();
    case 3: return prog_div.bytes.byte0;
    case 4: return get_byte4();
    case 5: return cur().port_bits;
    default: return -1;
  }
}

int sp5055::def_pdiv() {
  // div_high keeps bit 7 clear while both control bytes have it set, which is how the chip tells
  // this short message from def_cpio's.
  const std::array<uint8_t, 3> msg{adr_byte, div_high(), prog_div.bytes.byte0};
  return tx_reported(msg.data(), static_cast<int>(msg.size()));
}

int sp5055::def_cpio() {
  const std::array<uint8_t, 3> msg{adr_byte, static_cast<uint8_t>(get_byte4()),
                                   static_cast<uint8_t>(cur().port_bits & 0xFF)};
  return tx_reported(msg.data(), static_cast<int>(msg.size()));
}

int sp5055::exe_user_pdiv() { return tuning::exe_hook(*this, pdiv_func); }
int sp5055::exe_user_cpio() { return tuning::exe_hook(*this, cpio_func); }

