// Seeded bands for the blind scan, and how a scan's rows are scored against
// them: the tests and the benchmark use the same ones.
#pragma once
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sim/power.h"
#include "sim/slave.h"
#include "spectrum/blindscan.h"

namespace bands {

inline std::string rate_text(const sim::Transponder& t) {
  return std::to_string(t.cr_num) + "/" + std::to_string(t.cr_den);
}

// The found row that is this transponder: frequency within 0.1 MHz, symbol
// rate within 0.5 %, its code rate.
inline const spectrum::Found* match(const std::vector<spectrum::Found>& found, const sim::Transponder& t) {
  for (const auto& f : found)
    if (f.locked && std::abs(f.mhz - t.mhz) <= 0.1 && std::abs(f.sr_msps / t.msps - 1) <= 0.005 &&
        f.cr == rate_text(t))
      return &f;
  return nullptr;
}

// A row that is no transponder of the band: it lies on none's spectrum, or
// it is locked and matches none (a second row for one carrier, or a wrong
// rate).
inline bool invented(const spectrum::Found& f, const std::vector<sim::Transponder>& band) {
  const bool on_one = std::any_of(band.begin(), band.end(), [&](const sim::Transponder& t) {
    return std::abs(f.mhz - t.mhz) <= sim::power::demod_half_width * t.msps;
  });
  if (!on_one) return true;
  if (!f.locked) return false;
  return std::none_of(band.begin(), band.end(), [&](const sim::Transponder& t) {
    return std::abs(f.mhz - t.mhz) <= 0.1 && std::abs(f.sr_msps / t.msps - 1) <= 0.005;
  });
}

struct Score {
  int present = 0, found = 0, invented = 0;
  std::vector<std::string> missed;  // what was not found, for a failure message
  void add(const std::vector<sim::Transponder>& band, const std::vector<spectrum::Found>& rows) {
    for (const auto& t : band) {
      ++present;
      if (match(rows, t)) ++found;
      else missed.push_back(std::to_string(t.mhz) + " MHz " + std::to_string(t.msps) + " MS/s");
    }
    // One row for each transponder at most: a second is invented too.
    for (const auto& f : rows) invented += bands::invented(f, band);
    for (const auto& t : band)
      invented += std::max<long>(0, std::count_if(rows.begin(), rows.end(), [&](const spectrum::Found& f) {
                                      return f.locked && std::abs(f.mhz - t.mhz) <= 0.1;
                                    }) - 1);
  }
};

inline constexpr std::pair<int, int> kRates[] = {{1, 2}, {2, 3}, {3, 4}, {5, 6}, {7, 8}};

// A carrier at f of rate sr: any code rate, decodable, 4 dB or more above
// the floor (half of them with a level apart from the Es/N0).
inline sim::Transponder carrier(std::mt19937& rng, double f, double sr) {
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  const auto [num, den] = kRates[std::uniform_int_distribution<int>(0, 4)(rng)];
  sim::Transponder t{std::round(f * 1000) / 1000, std::round(sr * 1000) / 1000, num, den, uniform(7, 14)};
  if (rng() % 2) t.level = uniform(4, 12);
  return t;
}

// n non-overlapping carriers of 2..45 MS/s anywhere in 950..2150 MHz; with
// `edges` one sits at each end of the range, half its spectrum outside.
inline std::vector<sim::Transponder> random_band(uint32_t seed, bool edges) {
  std::mt19937 rng(seed);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  const int n = std::uniform_int_distribution<int>(5, 10)(rng);
  std::vector<sim::Transponder> band;
  auto fits = [&](double f, double sr) {
    for (const auto& t : band)
      if (std::abs(f - t.mhz) < sim::power::demod_half_width * (sr + t.msps)) return false;
    return true;
  };
  if (edges) {
    band.push_back(carrier(rng, uniform(950, 952), uniform(2, 45)));
    band.push_back(carrier(rng, uniform(2148, 2150), uniform(2, 45)));
  }
  while (static_cast<int>(band.size()) < n) {
    const double sr = std::exp(uniform(std::log(2.0), std::log(45.0)));
    const double f = uniform(950 + sr, 2150 - sr);
    if (fits(f, sr)) band.push_back(carrier(rng, f, sr));
  }
  return band;
}

// Carriers of min_sr..max_sr MS/s side by side from `from` to `to` MHz,
// 0.3 to 10 MHz between one's occupied band (+-0.675 SR) and the next's.
inline std::vector<sim::Transponder> packed_band(uint32_t seed, double min_sr, double max_sr, double from = 950,
                                                 double to = 2150) {
  std::mt19937 rng(seed);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  std::vector<sim::Transponder> band;
  double edge = from + uniform(0.3, 10);
  while (true) {
    const double sr = std::exp(uniform(std::log(min_sr), std::log(max_sr)));
    const double f = edge + sim::power::demod_half_width * sr;
    if (f + sim::power::demod_half_width * sr > to) break;
    band.push_back(carrier(rng, f, sr));
    edge = band.back().mhz + sim::power::demod_half_width * band.back().msps + uniform(0.3, 10);
  }
  return band;
}

}  // namespace bands
