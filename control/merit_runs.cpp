/*
 * Drives the module through its figure-of-merit runs and turns the results into CSV text. The
 * threshold and curve runs first pass through lock_for_counting, which sets the error counter up
 * the way Counter's bit arithmetic expects, and then take one Counter measurement per Es/N0. The
 * lock and capture runs repeat one_try, which retunes or resets and leaves the timing to
 * lock_after. Chip readings and failures arrive in globals such as lk, cpr and the no-ack flags,
 * so two runs must not overlap. The stop signal is polled throughout, and each run ends early on
 * it.
 */
#include "control/merit_runs.h"

#include <cmath>
#include <cstdio>

#include "control/startup.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "i2c/lpt.h"
#include "merit/figures.h"
#include "monitor/measure.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/signals.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"
#include "platform/files/number_text.h"

namespace merit_runs {
namespace {

// Every point counts at least this many bits unless 100 errors come first:
// enough for a bound well below the QEF rate.
constexpr double kMaxBits = 1e8;
// The error counter's period: 2^(2·3+12) bytes, and Viterbi byte errors.
constexpr int kNoe = 3;
constexpr int kSourceViterbiBytes = 2;
// With kNoe at 3 the period is 2^18 = 262144 bytes, or 2097152 bits. The value written to the chip
// by noe must stay the same kNoe, or the bit count would no longer match the errors.
constexpr double kPeriodBits = 8.0 * (1 << (2 * kNoe + 12));

using platform::fixed;

void tell(const Progress& progress, const std::string& text) {
  // An empty std::function throws when called, so a caller that wants no progress may pass one
  // only because of this test.
  if (progress) progress(text);
}

// The code rate the demodulator found (VSTATUS's CPR).
std::string found_rate() {
  // The index is the CPR code itself, so the order is fixed: 0 is 2/3 and 4 is 1/2. Codes from 5
  // up give an empty text, and lock_for_counting then checks the parsed rate.
  static const char* const names[] = {"2/3", "3/4", "5/6", "7/8", "1/2"};
  return cpr < 5 ? names[cpr] : "";
}

// Frame lock within timeout_ms of clock time.
bool wait_for_frame_lock(int timeout_ms) {
  const uint64_t start = platform::now_us();
  while (true) {
    // lk counts only if the read succeeded, as it could otherwise be left from an earlier look.
    // Looking before checking the time gives at least one look even with a timeout of 0.
    if (rd_vstatus() == 0 && lk == 1) return true;
    if (platform::now_us() - start >= static_cast<uint64_t>(timeout_ms) * 1000 || platform::stop_signal() != 0)
      return false;
    platform::wait_ms(1);
  }
}

// Counts errors at one Es/N0 after another. It holds the channel by reference, so the channel must
// outlive it, and it divides by the bit rate, which must be above 0.
class Counter {
 public:
  Counter(merit::Channel& channel, double bit_rate) : channel_(channel), bit_rate_(bit_rate) {}

  std::optional<merit::BerPoint> measure(double esn0_db, std::string* error) {
    if (platform::stop_signal() != 0) {
      *error = "stopped";
      return std::nullopt;
    }
    if (auto why = channel_.set(merit::Setting::EsN0, esn0_db); !why.empty()) {
      *error = why;
      return std::nullopt;
    }
    // Rounded up with 1 ms added, so that each wait spans at least one whole counter period. At
    // 31.644 Mbit/s a period lasts 66.3 ms, which gives 68 ms.
    const int period_ms = static_cast<int>(std::ceil(kPeriodBits / bit_rate_ * 1000.0)) + 1;
    // The period the change fell in counts part of the old Es/N0.
    platform::wait_ms(period_ms);
    long errors = 0;
    double bits = 0;
    bool locked = true;
    while (!merit::count_done(errors, bits, kMaxBits)) {
      platform::wait_ms(period_ms);
      if (rd_vstatus() != 0 || iic_error == 1 || link_no_ack == 1) {
        *error = "the demodulator stopped answering";
        return std::nullopt;
      }
      // The period in which lock was lost adds neither errors nor bits. The point is still
      // returned, marked as not locked.
      if (lk != 1) {
        locked = false;
        break;
      }
      // rd_errcnt has to come first, as errcnt gives the value it fetched. Errors and bits grow
      // together once per period, which keeps their ratio a bit-error rate.
      rd_errcnt();
      errors += errcnt();
      bits += kPeriodBits;
      if (platform::stop_signal() != 0) {
        *error = "stopped";
        return std::nullopt;
      }
    }
    auto p = merit::make_point(esn0_db, errors, bits, locked);
    if (!locked) p.ber = 0.5;  // nothing decodes: drawn at the top
    return p;
  }

 private:
  merit::Channel& channel_;
  double bit_rate_;
};

// One acquisition: away and back (or a Hard Reset), timed from the tuning message.
std::optional<double> one_try(bool by_reset, double target_hz, double from_hz, int timeout_ms) {
  if (by_reset) {
    n_reset(100, 10);
    platform::wait_ms(10);
    // Taken after the reset and its wait, so the time covers only the tuner message, the register
    // writes and the lock.
    const uint64_t t0 = platform::now_us();
    with_known_pll([](auto& d) { d.send(); });
    wr_all();
    return lock_after(t0, timeout_ms);
  }
  // The tuning reads its frequency from this global. It is left at target_hz afterwards, so a
  // caller that needs the old value must put it back.
  start_up_rxf = from_hz;
  tune_start_up_frequency();
  platform::wait_ms(5);
  start_up_rxf = target_hz;
  const uint64_t t0 = platform::now_us();
  tune_start_up_frequency();
  return lock_after(t0, timeout_ms);
}

std::string ms_text(std::optional<double> v) {
  if (!v) return "-";
  return fixed(*v, 0) + " ms";
}

}  // namespace

std::optional<double> lock_after(uint64_t from_us, int timeout_ms) {
  while (true) {
    // The clock is read before the status, so the time of the bus read itself is not counted. Lock
    // is tested before the timeout, so a look that comes slightly late still counts if it finds
    // lock. The result is whole milliseconds: 123456 us gives 123.
    const uint64_t now = platform::now_us();
    if (rd_vstatus() == 0 && lk == 1) return std::round(static_cast<double>(now - from_us) / 1000.0);
    if (now - from_us >= static_cast<uint64_t>(timeout_ms) * 1000 || platform::stop_signal() != 0) return std::nullopt;
    platform::wait_ms(1);
  }
}

std::string device_failed() {
  // The flags are only read here, not cleared, and the first one set names the failure.
  if (iic_error == 1) return "the bus stopped working";
  if (link_no_ack == 1) return "the demodulator stopped answering";
  if (tu_no_ack == 1) return "the tuner stopped answering";
  return "";
}

// Keeps the jump to the target at 60 MHz or more: 1500 MHz is approached from 950, 1000 MHz from
// 2150, and 1010 MHz, exactly 60 away, from 950 again.
double away_hz(double target_hz) { return std::abs(target_hz - 950e6) < 60e6 ? 2150e6 : 950e6; }

namespace {

// Frame lock, the code rate the demodulator found, and the error counter on
// the Viterbi decoder's output: "" with *cr and *rate, or why not.
std::string lock_for_counting(const std::string& where, int timeout_ms, std::string* cr, merit::CodeRate* rate) {
  if (!wait_for_frame_lock(timeout_ms)) {
    // A stop signal also ends the wait without lock, so it is asked about first, then a device
    // failure, and only what remains is reported as a timeout.
    if (platform::stop_signal() != 0) return "stopped";
    if (const std::string failed = device_failed(); !failed.empty()) return where + ": " + failed;
    return where + ": no lock within " + std::to_string(timeout_ms) + " ms";
  }
  *cr = found_rate();
  *rate = merit::parse_code_rate(*cr);
  if (!merit::known(*rate)) return where + ": no code rate found";
  err_src(kSourceViterbiBytes);
  noe(kNoe);
  return "";
}

}  // namespace

std::string find_threshold_here(double mhz, merit::Channel& channel, int timeout_ms, const Progress& progress,
                                ThresholdResult* out) {
  const std::string where = fixed(mhz, 3) + " MHz";
  std::string cr;
  merit::CodeRate rate;
  if (std::string why = lock_for_counting(where, timeout_ms, &cr, &rate); !why.empty()) return why;
  // Two bits a symbol times the code rate: 21.096 MS/s at 3/4 gives 31.644 Mbit/s. The leading 2.0
  // keeps the arithmetic in floating point, where num / den alone could be cut to 0.
  const double bit_rate = 2.0 * symb_rate * rate.num / rate.den;
  Counter counter(channel, bit_rate);
  merit::SearchPlan plan;
  const double standard = merit::qef_esn0_db(rate);
  // The search window follows the standard's value for the code rate. A standard of 7 dB would
  // start at 9 dB with limits of 1 and 19 dB.
  plan.start_db = standard + 2.0;
  plan.lowest_db = standard - 6.0;
  plan.highest_db = standard + 12.0;
  int measured = 0;
  const auto result = merit::find_threshold(plan, [&](double db, std::string* why) {
    tell(progress, "threshold " + where + " " + cr + ": Es/N0 " + fixed(db, 2) + " dB, point " + std::to_string(++measured));
    return counter.measure(db, why);
  });
  // Asked before the result is looked at, so a stopped run reports "stopped" even if the search
  // ended with an error of its own. *out is written only past both checks.
  if (platform::stop_signal() != 0) return "stopped";
  if (!result.threshold_db) return where + " " + cr + ": " + result.error;
  out->mhz = mhz;
  out->msps = symb_rate / 1e6;
  out->cr = cr;
  out->threshold_db = *result.threshold_db;
  out->points = result.points;
  return "";
}

std::string ber_curve_here(double mhz, merit::Channel& channel, const std::vector<double>& esn0_db, int timeout_ms,
                           const Progress& progress, ThresholdResult* out) {
  const std::string where = fixed(mhz, 3) + " MHz";
  std::string cr;
  merit::CodeRate rate;
  if (std::string why = lock_for_counting(where, timeout_ms, &cr, &rate); !why.empty()) return why;
  Counter counter(channel, 2.0 * symb_rate * rate.num / rate.den);
  std::vector<merit::BerPoint> points;
  for (const double db : esn0_db) {
    tell(progress, "ber curve " + where + " " + cr + ": Es/N0 " + fixed(db, 2) + " dB, point " +
                       std::to_string(points.size() + 1) + " of " + std::to_string(esn0_db.size()));
    std::string why;
    const auto p = counter.measure(db, &why);
    if (platform::stop_signal() != 0) return "stopped";
    // A failed measurement ends the curve and the points already taken are dropped, since *out is
    // filled only after the last one.
    if (!p) return where + " " + cr + ": " + why;
    // Lost lock is a point of the curve (drawn at the top), not a failure.
    points.push_back(*p);
  }
  out->mhz = mhz;
  out->msps = symb_rate / 1e6;
  out->cr = cr;
  out->points = std::move(points);
  return "";
}

std::string threshold_csv(const std::vector<ThresholdResult>& results) {
  std::string s = std::string(kThresholdHeader) + "\n";
  for (const auto& r : results) {
    // The rate is parsed back from its text, so both the Eb/N0 and the standard value in the row
    // depend on r.cr. The loss is positive when the module needs more than the standard.
    const auto rate = merit::parse_code_rate(r.cr);
    const double standard = merit::qef_esn0_db(rate);
    s += fixed(r.mhz, 3) + "," + fixed(r.msps, 6) + "," + r.cr + "," + fixed(r.threshold_db, 2) + "," +
         fixed(merit::ebn0_from_esn0_db(r.threshold_db, rate), 2) + "," + fixed(standard, 2) + "," +
         fixed(r.threshold_db - standard, 2) + "," + std::to_string(r.points.size()) + "\n";
  }
  return s;
}

std::string points_csv(const std::vector<ThresholdResult>& results) {
  std::string s = std::string(kPointsHeader) + "\n";
  for (const auto& r : results)
    for (const auto& p : r.points) {
      char ber[32];
      // Four significant digits rather than fixed decimals, so small rates survive: 0.000000012 is
      // written as 1.2e-08.
      std::snprintf(ber, sizeof ber, "%.4g", p.ber);
      s += fixed(r.mhz, 3) + "," + r.cr + "," + fixed(p.esn0_db, 2) + "," + std::to_string(p.errors) + "," +
           fixed(p.bits, 0) + "," + ber + "," + (p.bounded ? "1" : "0") + "," + (p.locked ? "1" : "0") + "\n";
    }
  return s;
}

std::vector<std::optional<double>> lock_tries(int n, bool by_reset, double target_hz, int timeout_ms,
                                              const Progress& progress, std::string* why) {
  const double from = away_hz(target_hz);
  std::vector<std::optional<double>> times;
  why->clear();
  for (int i = 0; i < n && platform::stop_signal() == 0; ++i) {
    // Stored before the failure check, so when *why is set the last entry belongs to the try that
    // failed.
    times.push_back(one_try(by_reset, target_hz, from, timeout_ms));
    if (const std::string failed = device_failed(); !failed.empty()) {
      *why = "try " + std::to_string(i + 1) + ": " + failed;
      return times;
    }
    tell(progress, "lock-stats: try " + std::to_string(i + 1) + " of " + std::to_string(n) + ", " + ms_text(times.back()));
  }
  return times;
}

std::string tries_csv(const std::vector<std::optional<double>>& times) {
  std::string rows = std::string(kTriesHeader) + "\n";
  for (std::size_t i = 0; i < times.size(); ++i) {
    char line[64];
    // A first try locked after 123 ms gives "1,123,1"; a second one without lock gives "2,,0", its
    // time left empty rather than 0.
    if (times[i]) std::snprintf(line, sizeof line, "%zu,%.0f,1\n", i + 1, *times[i]);
    else std::snprintf(line, sizeof line, "%zu,,0\n", i + 1);
    rows += line;
  }
  return rows;
}

merit::CaptureMap capture_map(double carrier_hz, double rate_sps, const CaptureGrid& grid, int timeout_ms,
                              const Progress& progress, std::string* why) {
  // Worked out once from the centre carrier, so every cell is approached from the same frequency.
  // With offsets up to 8 MHz the jump is still at least 52 MHz.
  const double from = away_hz(carrier_hz);
  merit::CaptureMap map;
  map.offsets_mhz = merit::symmetric_axis(grid.offset_mhz, grid.offsets);
  map.errors_ppm = merit::symmetric_axis(grid.ppm, grid.errors);
  const std::size_t total = map.offsets_mhz.size() * map.errors_ppm.size();
  why->clear();
  for (const double ppm : map.errors_ppm) {
    // The symbol rate is set once per row and the offsets run inside it, which fixes the order of
    // the cells. At 21.096 MS/s an error of +1000 ppm programs 21.117096 MS/s.
    if (set_symbolr(rate_sps * (1.0 + ppm * 1e-6)) != 0) {
      *why = "the symbol rate " + fixed(rate_sps * (1.0 + ppm * 1e-6) / 1e6, 6) + " MS/s cannot be programmed";
      return map;
    }
    for (const double mhz : map.offsets_mhz) {
      merit::CaptureCell cell{mhz, ppm, 0, 0};
      for (int t = 0; t < grid.tries && platform::stop_signal() == 0; ++t) {
        ++cell.tries;
        if (one_try(false, carrier_hz + mhz * 1e6, from, timeout_ms)) ++cell.locked;
        if (const std::string failed = device_failed(); !failed.empty()) {
          *why = "at " + fixed(mhz, 3) + " MHz, " + fixed(ppm, 1) + " ppm: " + failed;
          return map;
        }
      }
      // A device failure returns before this, so its unfinished cell is left out. A stop signal
      // still stores the cell, whose tries then tell how many were started.
      map.cells.push_back(cell);
      tell(progress, "capture: cell " + std::to_string(map.cells.size()) + " of " + std::to_string(total) + ", " +
                         fixed(mhz, 3) + " MHz " + fixed(ppm, 1) + " ppm: " + std::to_string(cell.locked) + "/" +
                         std::to_string(cell.tries));
      if (platform::stop_signal() != 0) return map;
    }
  }
  return map;
}

std::string cells_csv(const merit::CaptureMap& map) {
  std::string rows = std::string(kCaptureHeader) + "\n";
  for (const auto& c : map.cells)
    rows += fixed(c.offset_mhz, 3) + "," + fixed(c.error_ppm, 1) + "," + std::to_string(c.tries) + "," +
            std::to_string(c.locked) + "," + fixed(c.rate(), 2) + "\n";
  return rows;
}

std::string level_steps_here(const std::vector<double>& levels, merit::Channel& channel, const Progress& progress,
                             std::vector<merit::LevelStep>* steps) {
  steps->clear();
  for (std::size_t i = 0; i < levels.size() && platform::stop_signal() == 0; ++i) {
    if (progress)
      progress("level-sweep: step " + std::to_string(i + 1) + " of " + std::to_string(levels.size()) + ", " +
               platform::fixed(levels[i], 2) + " dBm");
    // The signal may be what made the channel give up, so an error during a stop is reported as an
    // early end and not as a failure.
    if (const std::string why = channel.set(merit::Setting::Level, levels[i]); !why.empty())
      return platform::stop_signal() ? "" : why;
    platform::wait_ms(kLevelSettleMs);
    merit::LevelStep s;
    s.level_dbm = levels[i];
    for (int k = 0; k < kLevelReads; ++k) {
      s.agc1 += rd_agc1i();
      s.agc2 += rd_agc2i();
      // Checked after each pair of reads, so a step with a failed read never reaches *steps. The
      // steps finished before it stay there.
      if (const std::string why = device_failed(); !why.empty())
        return "at " + platform::fixed(levels[i], 2) + " dBm: " + why;
      platform::wait_ms(kLevelReadGapMs);
    }
    s.agc1 /= kLevelReads;
    s.agc2 /= kLevelReads;
    // Each step costs 50 ms of settling and 32 gaps of 2 ms, 114 ms in waits alone, so 61 levels
    // take about 7 s.
    steps->push_back(s);
  }
  return "";
}

std::string no_calibrated_stretch(const std::vector<merit::LevelStep>& steps) {
  // Also guards front and back below, which need at least one step.
  if (steps.empty()) return "no step was read: nothing to calibrate";
  return "AGC1 moves less than " + platform::fixed(merit::kMinAgcSlope, 0) + " count a dB everywhere from " +
         platform::fixed(steps.front().level_dbm, 2) + " to " + platform::fixed(steps.back().level_dbm, 2) +
         " dBm: nothing to calibrate";
}

}  // namespace merit_runs
