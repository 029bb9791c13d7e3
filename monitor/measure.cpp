/*
 * Converts demodulator registers into the quantities on the boards, and the symbol rate back into
 * registers. Frequencies and rates are scaled by the master clock from get_mclk(get_p()), so a
 * change to the clock fields shifts them together. The SNR, carrier offset and one of the error
 * rates pass through moving averages kept elsewhere, while count and rst_ave carry the average
 * since a reset. The text functions only look at flags that an earlier status read has decoded, so
 * that read has to come first.
 */
#include "monitor/measure.h"

#include <array>
#include <cmath>

#include "globals/lifetime.h"
#include "globals/reading.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "monitor/averages.h"
#include "stv0299/stv0299.h"

namespace {

constexpr double two20 = 1048576.0;

// Bits in one error counting period: 2^(2 NOE + 12) bytes.
double period_bits() { return std::ldexp(8.0, 2 * noe() + 12); }

// Errors of the counter just read, per bit of its period; the counts go to
// the pass too (the page's bit counters).
double period_rate() {
  const double errors = static_cast<double>(rd_errcnt());
  const double bits = period_bits();
  reading::count_bits(errors, bits);
  return errors / bits;
}

// The boards take mutable texts; these never change.
char txt_lock[] = "LOCK";
char txt_unlock[] = "UNLOCK";
char txt_found[] = "FOUND";
char txt_unfound[] = "UNFOUND";
char txt_rates[5][4] = {"2/3", "3/4", "5/6", "7/8", "1/2"};

}  // namespace

// The mask keeps the index inside the eight entries whatever p() returns.
int get_p() {
  constexpr std::array<int, 8> divisor{4, 6, 8, 12, 16, 24, 32, 48};
  return divisor[static_cast<unsigned>(p()) & 7];
}

double get_mclk(int p_bit) {
  if (stdby() == 1) return 0.0;
  if (dirclk() == 1) return demod_xtal;
  // With m() 21, k() 0, a prescaler divisor of 4 and a 4 MHz crystal this is 22 * 16 MHz / 1 / 4 =
  // 88 MHz.
  return (m() + 1) * 4.0 * demod_xtal / (k() + 1) / p_bit;
}

int get_sfr() {
  if (symb_rate < 1000000 || symb_rate > 50000000) return 1;
  // A stopped master clock (standby) cannot be programmed against; refusing
  // keeps symb_rate and the registers in agreement.
  const double mclk = get_mclk(get_p());
  if (mclk <= 0) return 1;
  // The word is the symbol rate as a fraction of the master clock in 2^20ths, cut to a whole
  // number: 27.5 M symbols/s at 88 MHz is 0.3125, so 327680.
  sfr(static_cast<unsigned long>(two20 * symb_rate / mclk));
  return 0;
}

void get_car_para() {
  struct Band { double from, to; int alpha, beta; };
  constexpr std::array<Band, 6> bands{{{1000000, 1500000, 7, 7},
                                       {1500000, 3000000, 7, 11},
                                       {3000000, 7000000, 7, 15},
                                       {7000000, 14000000, 7, 19},
                                       {14000000, 30000000, 6, 19},
                                       {30000000, 45000000, 4, 17}}};
  // The bands are half open, so a rate on a border belongs to the upper one: exactly 3000000 gets
  // 7 and 15.
  for (const auto& b : bands) {
    if (symb_rate >= b.from && symb_rate < b.to) {
      alpha_car(b.alpha);
      beta_car(b.beta);
      return;
    }
  }
}

int set_symbol_rate(double sps) {
  const double old = symb_rate;
  // get_sfr() and get_car_para() take the rate from the global, so it is set first and put back if
  // the clock refuses it.
  symb_rate = sps;
  if (get_sfr() != 0) {
    symb_rate = old;
    return 1;
  }
  get_car_para();
  return 0;
}

int set_symbolr(double sy_rate) {
  if (set_symbol_rate(sy_rate) != 0) return 1;
  show_symbol_rate();
  return 0;
}

double get_snr() {
  rd_nir();
  const unsigned nir = data[s0299::NIRH] * 256u + data[s0299::NIRL];
  // Zero has no logarithm; returning here also keeps the empty reading out of the average.
  if (nir == 0) return 0.0;
  // Two fits cover the range: nir 10000 takes the straight line, -17 + 19.02 = 2.02 dB, and nir
  // 4000 the logarithm, about 12.3 dB.
  const double estimate = nir > 8000 ? -0.0017 * nir + 19.02 : -10.284 * std::log(static_cast<double>(nir)) + 97.621;
  return ave_snr.push(estimate);
}

namespace {
double offset_now() {
  rd_cfr();
  // The cast makes the 16 bits signed, so offsets below the carrier come out negative: at 88 MHz a
  // word of -1024 is -1.375 MHz.
  const auto word = static_cast<int16_t>(data[s0299::CFRM] << 8 | data[s0299::CFRL]);
  return get_mclk(get_p()) * word / 65536.0;
}
}  // namespace

double get_car_offset() { return off_ave.push(offset_now()); }

// Stays clear of off_ave, so that a tuning loop that has just stepped sees no offsets from before
// the step.
double get_offset() {
  double sum = 0;
  for (int i = 0; i < 10; ++i) sum += offset_now();
  return sum / 10;
}

double get_vber() { return vber_ave.push(period_rate()); }

double get_rst_vber() {
  const double rate = period_rate();
  // clr_vber() starts count at 1, so calls with count 1 to 10 only settle; the eleventh divides
  // its sum by 1, the next by 2.
  if (count > 10) {
    rst_ave += rate;
    const double result = rst_ave / (count - 10);
    ++count;
    return result;
  }
  ++count;  // the first ten periods after a reset settle the counter
  return rate;
}

double get_term_vber() { return period_rate(); }

void clr_vber() {
  if (ber_mode == 1) {
    count = 1;
    rst_ave = 0.0;
  } else if (ber_mode == 2) {
    count = 1;
  }
}

double get_pr() {
  constexpr std::array<double, 5> rate{0.667, 0.75, 0.833, 0.875, 0.5};
  // 5..7 name no rate; they show as "1/2", so they count as one half.
  return cpr < rate.size() ? rate[cpr] : 0.5;
}

int get_ect_time() {
  const double bit_rate = 2 * symb_rate * get_pr();
  if (bit_rate <= 0) return 0;
  // Cut to whole milliseconds: with noe() 2 a period is 524288 bits, which at 27.5 M symbols/s and
  // rate 3/4 last 12.7 ms and give 12.
  return static_cast<int>(period_bits() / bit_rate * 1000);
}

char* get_cf() { return cf == 1 ? txt_lock : txt_unlock; }
char* get_prf() { return prf == 1 ? txt_found : txt_unfound; }

char* get_lk() {
  if (lk != 1) return txt_unlock;
  car_frq = cfr();
  return txt_lock;
}

char* get_cpr() { return txt_rates[cpr < 5 ? cpr : 4]; }

double get_act_symb() {
  rd_rtf();
  const double t = rtf();
  const double s = sfr() >> 4;
  return (s * get_mclk(get_p()) + t * 2 * symb_rate) / two20;
}

void set_act_symb() {
  // The measured rate is of use while a carrier is found but not yet locked; otherwise the nominal
  // one is shown.
  const double rate = cf == 1 && lk == 0 ? get_act_symb() : symb_rate;
  show_symbol_rate(rate);
}
