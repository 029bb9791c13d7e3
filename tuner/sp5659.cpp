/*
 * Packs the current row, the divider and the operating mode into one five-byte message for the
 * synthesizer. The ratio setters refuse values the chip lacks, store the others in the row and
 * recompute the divider through get_div, but transmit nothing. The mode belongs to the driver and
 * not to a row, so it stays the same across channel changes. A send, by hook or by default,
 * carries all of it to the chip.
 */
#include "tuner/sp5659.h"

#include <array>
#include <cmath>

#include "tuner/tuning.h"

namespace {

constexpr uint32_t kMaxDivider = 0x1FFFF;
constexpr int kDefaultPsc = 2;
constexpr int kDefaultRef = 64;

// Reference ratios in code order; code 8 has no ratio.
constexpr std::array<int, 16> kRefRatios{2, 4, 8, 16, 32, 64, 128, 256, 0, 5, 10, 20, 40, 80, 160, 320};

}  // namespace

sp5659::sp5659(unsigned char slv_adr, double xtal, double if_freq, void (*err_f)(int))
    : synthesizer(if_freq, err_f), adr_byte(slv_adr), xtal_f(xtal), user_send_flg(0), user_rd_flg(0),
      send_func(nullptr), rd_func(nullptr), prog_div{}, mode_code(0), step_frq(0.0), dir_frq(0.0),
      offset_step(0), rd_dat(0), lkup_wait(200) {
  // get_div below divides by the row's ref_div, so the defaults come first: 2 * 4 MHz / 64 is a
  // 125 kHz step.
  default_rows(kDefaultPsc, kDefaultRef);
  op_mode(0);
  err_handler = err_f;
  if (dbs_ch) get_div();
}

int sp5659::get_5659refdiv(int ratio) {
  // Without this test a ratio of 0 would match the placeholder at code 8. Otherwise the index is
  // the code: 64 gives 5, and 5 gives 9.
  if (ratio <= 0) return -1;
  for (std::size_t code = 0; code < kRefRatios.size(); ++code)
    if (kRefRatios[code] == ratio) return static_cast<int>(code);
  return -1;
}

int sp5659::chk_chtab(int correct_sw) {
  int bad = 0;
  for (int i = 0; i <= max_ch; ++i) {
    ch_data_str& r = dbs_ch[i];
    if (r.charge_pump < 0 || r.charge_pump > 3) {
      bad = 1;
      if (correct_sw) r.charge_pump = 0;
    }
    if (r.psc_div != 1 && r.psc_div != 2) {
      bad = 1;
      if (correct_sw) r.psc_div = kDefaultPsc;
    }
    if (get_5659refdiv(r.ref_div) < 0) {
      bad = 1;
      if (correct_sw) r.ref_div = kDefaultRef;
    }
  }
  return bad;
}

void sp5659::cpc(int cp_select) {
  if (cp_select >= 0 && cp_select <= 3) cur().charge_pump = cp_select;
}
int sp5659::cpc() { return cur().charge_pump; }

int sp5659::psc_div() { return cur().psc_div; }
int sp5659::psc_div(int ratio) {
  if (ratio != 1 && ratio != 2) return 1;
  cur().psc_div = ratio;
  // The divider counts steps, so a new ratio needs a new count: at 4 MHz and reference 64, going
  // from prescaler 2 to 1 halves the step to 62.5 kHz and doubles the count.
  get_div();
  return 0;
}

int sp5659::ref_div() { return cur().ref_div; }
int sp5659::ref_div(int ratio) {
  if (get_5659refdiv(ratio) < 0) return 1;
  cur().ref_div = ratio;
  get_div();
  return 0;
}

int sp5659::op_mode() { return mode_code; }
void sp5659::op_mode(int mode_data) {
  if (mode_data >= 0 && mode_data <= 7) mode_code = mode_data;
}

void sp5659::get_div() {
  if (const long n = tuning::divider(*this, kMaxDivider); n >= 0) prog_div.long_data = static_cast<uint32_t>(n);
}

double sp5659::rd_rxfrq() { return std::fabs(prog_div.long_data * step_frq - if_f); }

int sp5659::send() { return user_send_flg && send_func ? exe_user_send() : def_send(); }

std::array<uint8_t, 5> sp5659::message() {
  return {adr_byte, div_high(), prog_div.bytes.byte0, static_cast<uint8_t>(get_byte4()),
          static_cast<uint8_t>(get_byte5())};
}

int sp5659::get_byte4() {
  // The divider's top two bits travel here, so a divider change needs this byte as well. Divider
  // 7600 with prescaler 2 and reference 64 gives 0x80 | 0x10 | 5 = 0x95.
  const uint32_t n = prog_div.long_data;
  int b = 0x80;
  if (n & 0x8000) b |= 0x40;
  if (n & 0x10000) b |= 0x20;
  if (cur().psc_div == 2) b |= 0x10;
  b |= get_5659refdiv(cur().ref_div) & 0x0F;
  return b;
}

int sp5659::get_byte5() {
  // Port bits are not masked: P6 and P7 would land in the charge-pump field.
  const int b = (cur().charge_pump << 6) | cur().port_bits;
  int c;
  // Modes 1 to 7 override some port bits in the byte but not in the row. With charge pump 2, ports
  // 0x03 and mode 1, 0x83 becomes 0x93, then 0x90; back in mode 0 the ports reappear.
  switch (mode_code) {
    case 1: c = (b | 0x10) & 0xFC; break;
    case 2: c = (b | 0x11) & 0xFD; break;
    case 3: c = (b | 0x12) & 0xFE; break;
    case 4: c = b | 0x13; break;
    case 5: c = b | 0x14; break;
    case 6: c = (b | 0x20) & 0xEF; break;
    case 7: c = b | 0x30; break;
    default: c = b; break;
  }
  return c & 0xFF;
}

int sp5659::show_byte_data(int byte_no) {
  switch (byte_no) {
    case 1: return adr_byte;
    case 2: return div_high();
    case 3: return prog_div.bytes.byte0;
    case 4: return get_byte4();
    case 5: return get_byte5();
    default: return -1;
  }
}

