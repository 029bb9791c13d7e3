// The spectrum sweep: the demodulator's filter narrowed to the step, the
// tuner stepped across a range, and at each step the two AGC readings, the
// relative power they give and whether the synthesizer locked.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace spectrum {

struct Range {
  double start_mhz = 950, stop_mhz = 2150, step_mhz = 2;
  int steps() const;            // points from start to stop, both included when the step fits
  double at(int i) const;       // the i-th frequency, MHz
};

// The step of both synthesizer drivers' built-in rows with the 4 MHz
// crystal, MHz: the finest a range may ask for before the drivers are set up.
inline constexpr double synth_step_mhz = 0.125;

// "START:STOP:STEP" in MHz. A range outside 950..2150 MHz, START >= STOP, a
// step under min_step_mhz (the synthesizer's) or over 45 MHz and anything
// that is not a plain number are refused with the reason in why.
bool parse_range(std::string_view text, double min_step_mhz, Range& out, std::string& why);

// The give-up time of the lock poll, ms.
inline constexpr int lock_give_up_ms = 10;

struct Point {
  double mhz = 0;
  int agc1 = 0;
  unsigned agc2 = 0;
  double power_db = 0;
  bool pll_lock = false;
  bool demod_ok = true;  // false: the AGC readings failed, agc1/agc2/power_db mean nothing
  bool failed() const { return !pll_lock || !demod_ok; }
};

// Relative power as the tool computes it from AGC2I: 20 log10(65535 / AGC2I).
double relative_power_db(unsigned agc2i);

// Tunes the active synthesizer driver to rx_hz and polls its lock bit instead
// of waiting its fixed lock-up time; true when it locked within give_up_ms.
// The tuner's error flags end as a normal tuning would leave them.
bool tune_fast(double rx_hz, int give_up_ms = lock_give_up_ms);

// Sweeps the range with the current set-up. each() sees every point as it is
// measured and returns false to stop the sweep there. Leaves the symbol rate
// at the step and the tuner on the last point.
std::vector<Point> sweep(const Range& range, const std::function<bool(const Point&)>& each = {});

inline constexpr std::string_view kSweepHeader = "mhz,agc1,agc2,power_db,pll_lock";
// The CSV: header kSweepHeader and one row a point; a
// point whose AGC readings failed has its three cells empty.
std::string csv_header();
std::string csv_row(const Point& p);
// Reads a saved sweep back (header first); false with the reason on a
// malformed line.
bool parse_csv(const std::string& text, std::vector<Point>& out, std::string& why);

}  // namespace spectrum
