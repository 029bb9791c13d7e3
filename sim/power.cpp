/*
 * Works out what the two gain controls read from the carriers on the air. Carrier powers add
 * linearly on a floor of 1, so a density never falls below 1. agc1i() and agc2i() average that
 * density over their own filter widths with mean_psd() and turn it into register values.
 */
#include "sim/power.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim::power {

double shape(double df_hz, double sr_hz) {
  // Written as a negation so that NaN is refused too.
  if (!(sr_hz > 0)) return 0.0;
  const double f = std::abs(df_hz);
  const double flat = (1 - rolloff) * sr_hz / 2;
  const double edge = (1 + rolloff) * sr_hz / 2;
  if (f <= flat) return 1.0;
  if (f >= edge) return 0.0;
  // Root-raised-cosine shaping at both ends makes the power spectrum itself
  // a raised cosine: half power at +-SR/2, the skirt odd about that point.
  return 0.5 * (1 + std::cos(std::numbers::pi * (f - flat) / (edge - flat)));
}

double psd(const std::vector<Transponder>& carriers, double f_hz) {
  double p = 1.0;
  for (const auto& c : carriers) {
    const double sr = c.msps * 1e6;
    const double df = f_hz - c.mhz * 1e6;
    if (std::abs(df) >= (1 + rolloff) * sr / 2) continue;
    p += std::pow(10.0, level_db(c) / 10) * shape(df, sr);
  }
  return p;
}

namespace {

// The integral of shape() from 0 to df (odd in df), in closed form: the
// flat top, then the raised-cosine skirt.
double shape_integral(double df_hz, double sr_hz) {
  const double x = std::abs(df_hz);
  const double flat = (1 - rolloff) * sr_hz / 2;
  const double skirt = rolloff * sr_hz;
  double v;
  if (x <= flat) {
    v = x;
  } else {
    // Past the edge y stays at the full skirt, so v ends at 0.325 SR + 0.175 SR, half the symbol
    // rate.
    const double y = std::min(x - flat, skirt);
    const double k = std::numbers::pi / skirt;
    v = flat + 0.5 * (y + std::sin(k * y) / k);
  }
  return df_hz < 0 ? -v : v;
}

}  // namespace

double mean_psd(const std::vector<Transponder>& carriers, double centre_hz, double half_width_hz) {
  // A zero width would divide by zero below; the density at the centre is its limit.
  if (!(half_width_hz > 0)) return psd(carriers, centre_hz);
  const double lo = centre_hz - half_width_hz, hi = centre_hz + half_width_hz;
  double p = 1.0;
  for (const auto& c : carriers) {
    const double sr = c.msps * 1e6, f = c.mhz * 1e6;
    const double reach = (1 + rolloff) * sr / 2;
    if (f + reach <= lo || f - reach >= hi || !(sr > 0)) continue;
    // A 20 MS/s carrier at 10 dB, centred in +-18 MHz, adds 10 * 20 / 36 = 5.56.
    p += std::pow(10.0, level_db(c) / 10) * (shape_integral(hi - f, sr) - shape_integral(lo - f, sr)) / (hi - lo);
  }
  return p;
}

double input_dbm(const Transponder& c) { return floor_dbm_per_hz + level_db(c) + 10 * std::log10(c.msps * 1e6); }

double level_for_input_dbm(double dbm, double msps) { return dbm - floor_dbm_per_hz - 10 * std::log10(msps * 1e6); }

int agc1i(const std::vector<Transponder>& carriers, double lo_hz, bool tuner_locked) {
  if (!tuner_locked) return 127;
  const double p1 = mean_psd(carriers, lo_hz, tuner_half_width_hz);
  // A mean of 6.56 gives 20 - 32.7, rounded to -13. The mean is at least 1, so a locked tuner
  // reads 20 at most and 127 stays the mark of an unlocked one.
  return static_cast<int>(std::clamp(std::lround(20 - 4 * 10 * std::log10(p1)), -128L, 127L));
}

double agc2i(const std::vector<Transponder>& carriers, double lo_hz, double rs_hz) {
  const double p2 = mean_psd(carriers, lo_hz, demod_half_width * std::max(rs_hz, 0.0));
  // The 256 limit takes over at about 46 dB of mean power.
  return std::clamp(50000 / std::sqrt(p2), 256.0, 65535.0);
}

}  // namespace sim::power
