/*
 * Turns a code rate, an Es/N0 and an error count into report figures. The kQef table decides which
 * rates exist: parsing and the thresholds search it, and a rate without a row yields NaN, which
 * carries through to the margin. The error bound stands apart, inverting a Poisson sum
 * numerically.
 */
#include "merit/figures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace merit {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Qef {
  CodeRate rate;
  double ebn0_db;
};
constexpr Qef kQef[] = {{{1, 2}, 4.5}, {{2, 3}, 5.0}, {{3, 4}, 5.5}, {{5, 6}, 6.0}, {{7, 8}, 6.4}};

// At rate 1/2 the factor is 2 · 0.5 · 188/204 = 0.922, or -0.35 dB, so an Eb/N0 of 4.5 dB is an
// Es/N0 of about 4.15 dB.
double bits_per_symbol_db(CodeRate r) { return 10.0 * std::log10(2.0 * r.num / r.den * 188.0 / 204.0); }

// P(X <= k) for X Poisson with mean m, summed in logs so large k stay finite.
double poisson_cdf(long k, double m) {
  double term = std::exp(-m), sum = term;
  // exp(-m) underflows to 0 for m beyond about 745, and the products below would then stay 0.
  if (term == 0) {  // far in the tail: walk in logs
    double log_term = -m, log_sum = -m;
    for (long i = 1; i <= k; ++i) {
      log_term += std::log(m) - std::log(static_cast<double>(i));
      log_sum = std::max(log_sum, log_term) + std::log1p(std::exp(-std::abs(log_sum - log_term)));
    }
    return std::exp(log_sum);
  }
  for (long i = 1; i <= k; ++i) {
    term *= m / static_cast<double>(i);
    sum += term;
  }
  return sum;
}

}  // namespace

CodeRate parse_code_rate(std::string_view text) {
  for (const auto& q : kQef) {
    const char want[] = {static_cast<char>('0' + q.rate.num), '/', static_cast<char>('0' + q.rate.den)};
    if (text == std::string_view(want, 3)) return q.rate;
  }
  return {};
}

bool known(CodeRate r) { return !std::isnan(qef_ebn0_db(r)); }

double qef_ebn0_db(CodeRate r) {
  for (const auto& q : kQef)
    if (q.rate.num == r.num && q.rate.den == r.den) return q.ebn0_db;
  return kNaN;
}

double esn0_from_ebn0_db(double ebn0_db, CodeRate r) { return ebn0_db + bits_per_symbol_db(r); }
double ebn0_from_esn0_db(double esn0_db, CodeRate r) { return esn0_db - bits_per_symbol_db(r); }

double qef_esn0_db(CodeRate r) { return known(r) ? esn0_from_ebn0_db(qef_ebn0_db(r), r) : kNaN; }

double link_margin_db(double snr_db, std::string_view code_rate, int fsync) {
  if (fsync != 1 || std::isnan(snr_db)) return kNaN;
  return snr_db - qef_esn0_db(parse_code_rate(code_rate));
}

double qpsk_ber(double esn0_db) { return 0.5 * std::erfc(std::sqrt(std::pow(10.0, esn0_db / 10.0) / 2.0)); }

double ber_upper_bound(long errors, double bits, double confidence) {
  if (!(bits > 0)) return kNaN;
  // The mean m with P(X <= errors | m) = 1 - confidence, by bisection.
  const double tail = 1.0 - confidence;
  // The CDF falls as the mean grows, so hi doubles until the root is bracketed. With 0 errors at
  // 95 % the root solves exp(-m) = 0.05, m = 3.0, and 10^6 bits give 3.0e-6.
  double lo = static_cast<double>(errors), hi = 2.0 * static_cast<double>(errors) + 10.0;
  while (poisson_cdf(errors, hi) > tail) hi *= 2;
  for (int i = 0; i < 100; ++i) {
    const double mid = 0.5 * (lo + hi);
    (poisson_cdf(errors, mid) > tail ? lo : hi) = mid;
  }
  return hi / bits;
}

}  // namespace merit
