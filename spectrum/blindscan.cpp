#include "spectrum/blindscan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "monitor/measure.h"
#include "platform/clock.h"
#include "stv0299/stv0299.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"
#include "tuner/tuning.h"

namespace spectrum {
namespace {

// How long a try waits for the carrier, and a captured carrier for lock.
constexpr int kCarrierWaitMs = 30;
constexpr int kLockWaitMs = 200;
// Symbol rates a carrier may have, MS/s, and how far the search for the
// edges of a capture window may go (the symbol rate form's limits).
constexpr double kMinSr = 1, kMaxSr = 45;
constexpr double kMinEdge = 1, kMaxEdge = 50;
// Candidate rates stand this factor apart: under twice the capture fraction,
// so that one of them falls inside every carrier's window.
constexpr double kRateStep = 1.05;
// Half the height of a raised-cosine spectrum is this many symbol rates wide.
constexpr double kHalfHeightWidth = 0.905;
// The demodulator's filter reaches this many symbol rates each side.
constexpr double kFilterHalfWidth = 0.675;

double lo_mhz() {
  return with_active_pll([](auto& d) { return d.rd_rxfrq() / 1e6; });
}

// Polls VSTATUS until want() holds or ms have passed; the time it took, or -1.
template <class Want>
int wait_for(int ms, Want want) {
  const uint64_t t0 = platform::now_us();
  const uint64_t end = t0 + static_cast<uint64_t>(ms) * 1000;
  while (true) {
    if (rd_vstatus() == 0 && want()) return static_cast<int>((platform::now_us() - t0 + 500) / 1000);
    if (platform::now_us() >= end) return -1;
  }
}

struct Searcher {
  const std::function<bool()>& keep_going;
  double tuned_mhz = -1;
  bool stopped = false;

  bool go_on() {
    if (!stopped && keep_going && !keep_going()) stopped = true;
    return !stopped;
  }

  // Tunes (when the frequency changes) and programs the rate; false when
  // the demodulator's clock cannot give the rate.
  bool set(double mhz, double sr) {
    mhz = std::clamp(mhz, tuner_min_rx_f / 1e6, tuner_max_rx_f / 1e6);
    if (std::abs(mhz - tuned_mhz) > 1e-6) {
      tune_fast(mhz * 1e6);
      tuned_mhz = mhz;
    }
    return set_rate(sr * 1e6) == 0;
  }

  // Whether the demodulator finds the carrier at this frequency and rate (a
  // rate it cannot be set to captures nothing: the old rate would answer).
  bool captures(double mhz, double sr) {
    if (!set(mhz, sr)) return false;
    return wait_for(kCarrierWaitMs, [] { return cf == 1; }) >= 0;
  }

  // The far edge of the rates that capture, from one that does (sr) outward
  // by the factor `out` (above or below 1).
  double edge(double mhz, double sr, double out) {
    double in = sr, beyond = sr * out;
    for (int widen = 0; widen < 4 && captures(mhz, std::clamp(beyond, kMinEdge, kMaxEdge)); ++widen) {
      in = beyond;
      beyond *= out;
    }
    for (int i = 0; i < 6 && go_on(); ++i) {
      const double mid = std::sqrt(in * beyond);
      (captures(mhz, mid) ? in : beyond) = mid;
    }
    return std::clamp(in, kMinEdge, kMaxEdge);
  }
};

// The symbol rate a peak's width suggests. The sweep's filter (filter_mhz
// wide) widens what it sees, most of all for narrow carriers.
double rate_of(const Peak& pk, double filter_mhz) {
  const double w = pk.width_mhz;
  return std::sqrt(std::max(w * w - 0.8 * filter_mhz * filter_mhz, 0.25 * w * w)) / kHalfHeightWidth;
}

// The rates to try for a peak, the likeliest first, with the frequency each
// implies: a peak cut by the sweep's end has its centre half a rate from
// the edge it shows.
struct Try { double mhz, sr; };
std::vector<Try> tries_for(const Peak& pk, double filter_mhz) {
  std::vector<double> rates;
  // Between the width as seen and the width less the filter's.
  const double seen = pk.width_mhz / kHalfHeightWidth, narrowed = rate_of(pk, filter_mhz);
  double est = std::sqrt(seen * narrowed);
  double lo = narrowed / 2, hi = seen * 1.6;
  if (pk.cut_low || pk.cut_high) lo = kMinSr, hi = kMaxSr, est = std::clamp(est, kMinSr, kMaxSr);
  lo = std::max(lo, kMinSr);
  hi = std::min(hi, kMaxSr);
  est = std::clamp(est, lo, hi);
  rates.push_back(est);
  for (double up = est * kRateStep, down = est / kRateStep; up <= hi * kRateStep || down >= lo / kRateStep;
       up *= kRateStep, down /= kRateStep) {
    if (up <= hi * kRateStep) rates.push_back(std::min(up, kMaxSr));
    if (down >= lo / kRateStep) rates.push_back(std::max(down, kMinSr));
  }
  std::vector<Try> out;
  for (double sr : rates) {
    double f = pk.centre_mhz;
    if (pk.cut_low && !pk.cut_high) f = pk.right_mhz - kHalfHeightWidth / 2 * sr;
    if (pk.cut_high && !pk.cut_low) f = pk.left_mhz + kHalfHeightWidth / 2 * sr;
    out.push_back({f, sr});
  }
  // Then the same rates a little beside the centre, should it be off.
  const std::size_t n = out.size();
  for (double shift : {-0.8 * capture_mhz, 0.8 * capture_mhz})
    for (std::size_t i = 0; i < n; ++i) out.push_back({out[i].mhz + shift, out[i].sr});
  return out;
}

Found try_peak(Searcher& s, const Peak& pk, double filter_mhz) {
  Found f;
  f.peak = pk;
  f.mhz = pk.centre_mhz;
  f.sr_msps = std::clamp(rate_of(pk, filter_mhz), kMinSr, kMaxSr);
  for (const Try& t : tries_for(pk, filter_mhz)) {
    if (!s.go_on()) return f;
    if (!s.captures(t.mhz, t.sr)) continue;
    // Captured: the middle of the rates that capture is the carrier's.
    const double low = s.edge(t.mhz, t.sr, 1 / (1 + 2.3 * capture_fraction));
    const double high = s.edge(t.mhz, t.sr, 1 + 2.3 * capture_fraction);
    f.sr_msps = (low + high) / 2;
    if (!s.captures(t.mhz, f.sr_msps)) return f;
    // Retune onto the carrier itself, and time the lock from there.
    const double carrier = lo_mhz() + get_offset() / 1e6;
    s.tuned_mhz = -1;  // even onto the same step: the lock is timed from this tuning
    const uint64_t t0 = platform::now_us();
    const bool locked = s.set(carrier, f.sr_msps) && wait_for(kLockWaitMs, [] { return lk == 1; }) >= 0;
    f.mhz = cf == 1 ? lo_mhz() + get_offset() / 1e6 : carrier;
    if (locked) {
      f.locked = true;
      f.lock_ms = static_cast<int>((platform::now_us() - t0 + 500) / 1000);
      f.cr = get_cpr();
      double snr = 0;
      for (int i = 0; i < 10; ++i) snr = get_snr();  // the average holds just these ten
      f.snr_db = snr;
    }
    return f;
  }
  return f;
}

}  // namespace

std::vector<Found> blind_scan(const std::vector<Point>& sweep, const std::function<bool()>& keep_going,
                              const std::function<void(int, int)>& on_peak) {
  const int pr_before = data[s0299::PR];
  data[s0299::PR] = static_cast<unsigned char>(pr_before | 0x1F);  // every code rate
  wr_pr();
  Searcher s{keep_going};
  // The sweep's filter: the demodulator's at a symbol rate of one step.
  const double step = sweep.size() > 1 ? sweep[1].mhz - sweep[0].mhz : 2.0;
  const double filter_mhz = 2 * kFilterHalfWidth * std::clamp(step, 1.0, 45.0);
  std::vector<Found> out;
  const std::vector<Peak> peaks = find_peaks(sweep);
  int n = 0;
  for (const Peak& pk : peaks) {
    if (!s.go_on()) break;
    if (on_peak) on_peak(++n, static_cast<int>(peaks.size()));
    Found f = try_peak(s, pk, filter_mhz);
    if (s.stopped) break;  // its search was cut short: what it has is not worth a row
    // Two peaks of one carrier (a ragged top) give one transponder.
    const bool again = std::any_of(out.begin(), out.end(), [&](const Found& o) {
      return o.locked && f.locked && std::abs(o.mhz - f.mhz) < 0.5 && std::abs(o.sr_msps / f.sr_msps - 1) < 0.02;
    });
    if (!again) out.push_back(f);
  }
  data[s0299::PR] = static_cast<unsigned char>(pr_before);
  wr_pr();
  std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.mhz < b.mhz; });
  return out;
}

std::string found_header() { return "mhz,sr_msps,cr,snr_db,locked,lock_ms"; }

std::string found_row(const Found& f) {
  char line[96];
  if (f.locked)
    std::snprintf(line, sizeof line, "%.3f,%.3f,%s,%.1f,1,%d", f.mhz, f.sr_msps, f.cr.c_str(), f.snr_db, f.lock_ms);
  else
    std::snprintf(line, sizeof line, "%.3f,%.3f,,,0,", f.mhz, f.sr_msps);
  return line;
}

}  // namespace spectrum
