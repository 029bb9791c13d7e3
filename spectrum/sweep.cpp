#include "spectrum/sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "monitor/measure.h"
#include "platform/runtime/clock.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"
#include "tuner/tuning.h"

namespace spectrum {
namespace {

// A plain decimal number: digits and one point, nothing else.
bool to_mhz(std::string_view s, double& v) {
  if (s.empty() || s.size() > 16) return false;
  int points = 0;
  for (char c : s) {
    if (c == '.') ++points;
    else if (c < '0' || c > '9') return false;
  }
  if (points > 1 || s == ".") return false;
  v = std::strtod(std::string(s).c_str(), nullptr);
  return std::isfinite(v);
}

constexpr double kMinMhz = tuner_min_rx_f / 1e6;
constexpr double kMaxMhz = tuner_max_rx_f / 1e6;
constexpr double kMaxStepMhz = 45;

}  // namespace

int Range::steps() const {
  if (!(step_mhz > 0) || stop_mhz < start_mhz) return 0;
  // A hair of slack so that 950:2150:2 ends on 2150 despite rounding.
  return static_cast<int>(std::floor((stop_mhz - start_mhz) / step_mhz + 1e-9)) + 1;
}

double Range::at(int i) const { return start_mhz + i * step_mhz; }

bool parse_range(std::string_view text, double min_step_mhz, Range& out, std::string& why) {
  Range r;
  double* const fields[3] = {&r.start_mhz, &r.stop_mhz, &r.step_mhz};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    const auto colon = rest.find(':');
    if ((i < 2) == (colon == std::string_view::npos) || !to_mhz(rest.substr(0, colon), *fields[i])) {
      why = "expected START:STOP:STEP in MHz";
      return false;
    }
    rest = i < 2 ? rest.substr(colon + 1) : std::string_view{};
  }
  char line[128];
  if (r.start_mhz < kMinMhz || r.stop_mhz > kMaxMhz) {
    std::snprintf(line, sizeof line, "the range must lie within %.0f..%.0f MHz", kMinMhz, kMaxMhz);
  } else if (r.start_mhz >= r.stop_mhz) {
    std::snprintf(line, sizeof line, "START must be below STOP");
  } else if (r.step_mhz < min_step_mhz - 1e-9) {
    std::snprintf(line, sizeof line, "the step must be at least the synthesizer's %g MHz", min_step_mhz);
  } else if (r.step_mhz > kMaxStepMhz) {
    std::snprintf(line, sizeof line, "the step must be at most %.0f MHz", kMaxStepMhz);
  } else {
    out = r;
    return true;
  }
  why = line;
  return false;
}

double relative_power_db(unsigned agc2i) { return 20 * std::log10(65535.0 / std::max(agc2i, 1u)); }

bool tune_fast(double rx_hz, int give_up_ms) {
  return with_active_pll([&](auto& d) {
    const int wait = d.show_lkup_wait();
    d.set_lkup_wait(0);
    car_frq = -1;  // a new frequency: the carrier word of the old one means nothing here
    tu_no_ack = iic_error = 0;  // what this tuning finds, not what an earlier one left
    d.direct(rx_hz);
    d.set_lkup_wait(wait);
    // direct() has looked once at once; a tuner that did not acknowledge or a
    // bus that did not start is not worth polling.
    if (tu_no_ack || iic_error || rx_hz < tuner_min_rx_f || rx_hz > tuner_max_rx_f) return false;
    const uint64_t give_up = platform::now_us() + static_cast<uint64_t>(give_up_ms) * 1000;
    while (true) {
      // The time is taken before the look, so that the last look comes after
      // the give-up time even when the program was held up in between.
      const bool late = platform::now_us() >= give_up;
      if (d.is_lock()) {
        d.report(0);
        return true;
      }
      if (late) return false;  // code 5 stays reported
    }
  });
}

std::vector<Point> sweep(const Range& range, const std::function<bool(const Point&)>& each) {
  // The demodulator's filter spans about the symbol rate: match it to the
  // step (1..45 MS/s, which the master clock always gives).
  const double rate = std::clamp(range.step_mhz, 1.0, 45.0) * 1e6;
  set_symbol_rate(rate);
  std::vector<Point> out;
  const int n = range.steps();
  out.reserve(static_cast<std::size_t>(std::max(n, 0)));
  bool demod_lost = false;
  for (int i = 0; i < n; ++i) {
    if (demod_lost) {
      // A demodulator that comes back has been reset: give it its registers
      // and the sweep's rate again before its readings count.
      link_no_ack = iic_error = 0;
      wr_all();
      demod_lost = link_no_ack != 0 || iic_error != 0;
      if (!demod_lost) set_symbol_rate(rate);
    }
    Point p;
    p.pll_lock = tune_fast(range.at(i) * 1e6);
    // Where the synthesizer's divider put the tuner, which the step asked for
    // only to within its resolution.
    p.mhz = with_active_pll([](auto& d) { return d.rd_rxfrq(); }) / 1e6;
    link_no_ack = 0;
    iic_error = 0;
    p.agc1 = rd_agc1i();
    p.agc2 = rd_agc2i();
    p.demod_ok = link_no_ack == 0 && iic_error == 0 && !demod_lost;
    if (!p.demod_ok) demod_lost = true;
    p.power_db = relative_power_db(p.agc2);
    out.push_back(p);
    if (each && !each(p)) break;
  }
  return out;
}

std::string csv_header() { return std::string(kSweepHeader); }

std::string csv_row(const Point& p) {
  char line[96];
  if (p.demod_ok)
    std::snprintf(line, sizeof line, "%.3f,%d,%u,%.2f,%d", p.mhz, p.agc1, p.agc2, p.power_db, p.pll_lock ? 1 : 0);
  else
    std::snprintf(line, sizeof line, "%.3f,,,,%d", p.mhz, p.pll_lock ? 1 : 0);
  return line;
}

bool parse_csv(const std::string& text, std::vector<Point>& out, std::string& why) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  std::vector<Point> points;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1) {
      if (line != csv_header()) {
        why = "line 1: expected the header " + csv_header();
        return false;
      }
      continue;
    }
    if (line.empty()) continue;
    std::vector<std::string> cell;
    std::stringstream cells(line);
    for (std::string c; std::getline(cells, c, ',');) cell.push_back(c);
    if (line.back() == ',') cell.emplace_back();
    Point p;
    char* end = nullptr;
    bool ok = cell.size() == 5;
    auto number_of = [&](const std::string& s, double& v) {
      v = std::strtod(s.c_str(), &end);
      return !s.empty() && *end == '\0' && std::isfinite(v);
    };
    double agc1 = 0, agc2 = 0, lock = 0;
    if (ok) ok = number_of(cell[0], p.mhz) && p.mhz >= 950 && p.mhz <= 2150 && number_of(cell[4], lock) &&
                 (lock == 0 || lock == 1);
    if (ok && (cell[1].empty() || cell[2].empty() || cell[3].empty())) {
      p.demod_ok = false;
    } else if (ok) {
      // In the registers' ranges (AGC1I is a signed byte, AGC2I 16 bits, the
      // power what 20·log10(65535 / AGC2I) can give), so nothing overflows
      // on its way to the picture.
      ok = number_of(cell[1], agc1) && number_of(cell[2], agc2) && number_of(cell[3], p.power_db) &&
           agc1 >= -128 && agc1 <= 127 && agc1 == std::floor(agc1) && agc2 >= 0 && agc2 <= 65535 &&
           p.power_db >= 0 && p.power_db <= 100;
    }
    if (!ok) {
      why = "line " + std::to_string(number) + ": expected mhz,agc1,agc2,power_db,pll_lock";
      return false;
    }
    p.agc1 = static_cast<int>(agc1);
    p.agc2 = static_cast<unsigned>(agc2);
    p.pll_lock = lock == 1;
    points.push_back(p);
  }
  if (number == 0) {
    why = "empty file";
    return false;
  }
  out = std::move(points);
  return true;
}

}  // namespace spectrum
