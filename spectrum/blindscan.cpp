#include "spectrum/blindscan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "i2c/errors.h"
#include "monitor/measure.h"
#include "platform/runtime/clock.h"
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
constexpr double kMinSr = 1, kMaxSr = 50;
constexpr double kMinEdge = 1, kMaxEdge = 50;
// Candidate rates stand this factor apart: under twice the capture fraction,
// so that one of them falls inside every carrier's window.
constexpr double kRateStep = 1.05;
// The demodulator's filter reaches this many symbol rates each side.
constexpr double kFilterHalfWidth = 0.675;
// The carriers' roll-off, and the points of their spectrum: flat to
// kFlat SR each side, nothing past kReach SR.
constexpr double kRollOff = 0.35;
constexpr double kFlat = (1 - kRollOff) / 2, kReach = (1 + kRollOff) / 2;
// A fine look has at least this many steps across the narrowest carrier the
// coarse sweep suggests, so that its skirts are seen point by point.
constexpr double kStepsPerCarrier = 8;
// In a fine look, a dip to this fraction of the smaller height beside it
// parts two carriers: one carrier seen through a filter has no dip at all.
constexpr double kFineDip = 0.8;
// Power left over where found carriers are taken away counts as another
// carrier only above this fraction of what was taken away there (their
// model is good to a few per cent).
constexpr double kLeftOver = 0.1;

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

// The power spectrum of a root-raised-cosine shaped carrier is a raised
// cosine: flat to kFlat SR, half power at SR/2, the skirt odd about that
// point, nothing past kReach SR. Its integral from 0 to x MHz (odd in x):
double shape_integral(double x, double sr) {
  const double a = std::abs(x), flat = kFlat * sr, skirt = kRollOff * sr;
  double v = a;
  if (a > flat) {
    const double y = std::min(a - flat, skirt), k = std::numbers::pi / skirt;
    v = flat + 0.5 * (y + std::sin(k * y) / k);
  }
  return x < 0 ? -v : v;
}

// What a sweep point df MHz from a carrier's centre sees of it through a
// filter of half width h, relative to the carrier's level.
double seen(double df, double sr, double h) {
  return (shape_integral(df + h, sr) - shape_integral(df - h, sr)) / (2 * h);
}

// The width at half height that a carrier of rate sr shows through a filter
// of half width h, MHz.
double seen_width(double sr, double h) {
  const double half = seen(0, sr, h) / 2;
  double in = 0, out = kReach * sr + h;
  for (int i = 0; i < 40; ++i) {
    const double mid = (in + out) / 2;
    (seen(mid, sr, h) >= half ? in : out) = mid;
  }
  return in + out;
}

// The width rule: the symbol rate a half-height width w implies through a
// filter of half width h. The skirt being odd about half power at SR/2, a
// filter of up to (1 - kFlat) SR averages that point to exactly half the
// level; while it is within the flat top (h <= kFlat SR) the top keeps the
// full level, so there the width is the symbol rate itself. A wider filter
// lowers the top and widens the peak: the modelled width is inverted.
double rate_of_width(double w, double h) {
  if (!(w > 0)) return kMinSr;
  if (h <= kFlat * w) return w;
  double lo = 0.05 * w, hi = w;  // the filter only ever widens
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    (seen_width(mid, h) < w ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

// The filter of a sweep at this step, half width in MHz.
double filter_half_width(double step) { return kFilterHalfWidth * std::clamp(step, 1.0, 45.0); }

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
    return set_symbol_rate(sr * 1e6) == 0;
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

struct Try { double mhz, sr; };

// Rates from est outward by kRateStep within lo..hi, the likeliest first.
std::vector<double> rates_around(double est, double lo, double hi) {
  lo = std::max(lo, kMinSr);
  hi = std::min(hi, kMaxSr);
  est = std::clamp(est, lo, hi);
  std::vector<double> rates{est};
  for (double up = est * kRateStep, down = est / kRateStep; up <= hi * kRateStep || down >= lo / kRateStep;
       up *= kRateStep, down /= kRateStep) {
    if (up <= hi * kRateStep) rates.push_back(std::min(up, kMaxSr));
    if (down >= lo / kRateStep) rates.push_back(std::max(down, kMinSr));
  }
  return rates;
}

// The first tries for a peak seen through a filter of half width h: the
// rates its width allows. Both edges measured: the width rule, give or take
// what noise and the step leave (a few per cent). One edge a dip to a
// neighbour: the carrier's centre lies between its top and the dip, so its
// rate is between about 0.6 and 1.3 times the outer edge's distance to the
// dip. A peak cut by the sweep's end: any rate, its centre half a rate
// from the edge it shows.
std::vector<Try> close_tries(const Peak& pk, double h) {
  std::vector<double> rates;
  if (pk.cut_low || pk.cut_high) {
    rates = rates_around(rate_of_width(pk.width_mhz, h), kMinSr, kMaxSr);
  } else if (pk.split_low || pk.split_high) {
    const double d = pk.width_mhz;
    rates = rates_around(d, d / 1.6, d / 0.75);
  } else {
    const double est = rate_of_width(pk.width_mhz, h);
    rates = rates_around(est, est / 1.06, est * 1.06);
  }
  std::vector<Try> out;
  for (double sr : rates) {
    double f = pk.centre_mhz;
    if (pk.cut_low && !pk.cut_high) f = pk.right_mhz - sr / 2;
    if (pk.cut_high && !pk.cut_low) f = pk.left_mhz + sr / 2;
    if (pk.split_low && !pk.split_high) f = pk.left_mhz + pk.width_mhz * 0.4;
    if (pk.split_high && !pk.split_low) f = pk.right_mhz - pk.width_mhz * 0.4;
    out.push_back({f, sr});
  }
  return out;
}

// When those fail: every rate from half to 1.6 times the width as seen, and
// the same a little beside the centre, should it be off.
std::vector<Try> wide_tries(const Peak& pk, double h) {
  const double seen_rate = pk.width_mhz, narrowed = rate_of_width(pk.width_mhz, h);
  std::vector<Try> out;
  for (double sr : rates_around(std::sqrt(seen_rate * narrowed), narrowed / 2, seen_rate * 1.6))
    out.push_back({pk.centre_mhz, sr});
  const std::size_t n = out.size();
  for (double shift : {-0.8 * capture_mhz, 0.8 * capture_mhz})
    for (std::size_t i = 0; i < n; ++i) out.push_back({out[i].mhz + shift, out[i].sr});
  return out;
}

struct Carrier {
  Found found;
  bool captured = false;
  double level = 0;  // linear, above the floor
};

// Tries the candidates in turn; on the first that captures, measures the
// carrier: the middle of the rates that capture, the frequency from the
// carrier offset, then lock, code rate and SNR.
bool try_candidates(Searcher& s, const std::vector<Try>& tries, Carrier& c) {
  for (const Try& t : tries) {
    if (!s.go_on()) return false;
    if (!s.captures(t.mhz, t.sr)) continue;
    // Captured: the middle of the rates that capture is the carrier's.
    const double low = s.edge(t.mhz, t.sr, 1 / (1 + 2.3 * capture_fraction));
    const double high = s.edge(t.mhz, t.sr, 1 + 2.3 * capture_fraction);
    Found& f = c.found;
    f.sr_msps = (low + high) / 2;
    // An edge the rate limits cut off says nothing: the other one and the
    // width of the window give the rate.
    if (high >= kMaxEdge - 1e-9 && low > kMinEdge) f.sr_msps = std::min(low / (1 - capture_fraction), kMaxEdge);
    else if (low <= kMinEdge + 1e-9 && high < kMaxEdge) f.sr_msps = std::max(high / (1 + capture_fraction), kMinEdge);
    f.mhz = lo_mhz() + get_offset() / 1e6;
    c.captured = true;
    if (!s.captures(t.mhz, f.sr_msps)) return true;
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
    return true;
  }
  return false;
}

bool same_carrier(const Found& a, const Found& b) {
  return std::abs(a.mhz - b.mhz) < std::max(0.1, 0.05 * std::min(a.sr_msps, b.sr_msps)) &&
         std::abs(a.sr_msps / b.sr_msps - 1) < 0.02;
}

// A stretch of the band looked at closely: its points' power above the floor.
struct Look {
  std::vector<double> mhz, e;
  double h = 0;             // the filter's half width
  double step = 0;
  bool at_start = false, at_end = false;  // reaches the scan's range's ends
};

class Scan {
 public:
  Scan(const std::vector<Point>& coarse, const std::function<bool()>& keep_going,
       std::vector<std::vector<Point>>* looks, const std::function<void(int, int)>& on_peak)
      : coarse_(coarse), s_{keep_going}, looks_(looks), on_peak_(on_peak) {
    floor_db_ = floor_db(coarse);
    clear_ = std::pow(10, clear_of_floor_db / 10) - 1;
    coarse_step_ = coarse.size() > 1 ? coarse[1].mhz - coarse[0].mhz : 2.0;
    synth_step_ = with_active_pll([](auto& d) { return d.show_stepf(); }) / 1e6;
    if (!(synth_step_ > 0)) synth_step_ = synth_step_mhz;
  }

  std::vector<Found> run() {
    const Look whole = look_of(coarse_, coarse_step_);
    const int n = static_cast<int>(coarse_.size());
    // The peak regions: runs of coarse points clear of the floor, with the
    // point each side (the coarse filter's reach).
    int regions = 0;
    for (int i = 0; i < n; ++i) regions += whole.e[i] >= clear_ && (i == 0 || whole.e[i - 1] < clear_);
    int k = 0;
    for (int i = 0; i < n && !s_.stopped;) {
      if (whole.e[i] < clear_) {
        ++i;
        continue;
      }
      int end = i;
      while (end + 1 < n && whole.e[end + 1] >= clear_) ++end;
      if (on_peak_) on_peak_(++k, regions);
      region(whole, std::max(i - 1, 0), std::min(end + 1, n - 1));
      i = end + 1;
    }
    std::vector<Found> out;
    for (const Carrier& c : carriers_) {
      // A peak that captured nothing is listed, unless a carrier found
      // later accounts for it.
      const bool covered = !c.captured && std::any_of(carriers_.begin(), carriers_.end(), [&](const Carrier& o) {
        return o.captured && std::abs(o.found.mhz - c.found.mhz) < kReach * o.found.sr_msps;
      });
      if (!covered) out.push_back(c.found);
    }
    std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.mhz < b.mhz; });
    return out;
  }

 private:
  Look look_of(const std::vector<Point>& pts, double step) const {
    Look l;
    l.step = step;
    l.h = filter_half_width(step);
    for (const auto& p : pts) {
      l.mhz.push_back(p.mhz);
      l.e.push_back(p.failed() ? 0 : std::max(0.0, std::pow(10, (p.power_db - floor_db_) / 10) - 1));
    }
    if (!pts.empty()) {
      // A fine step need not end on the range's end: within a step is there.
      l.at_start = pts.front().mhz < coarse_.front().mhz + step - 1e-6;
      l.at_end = pts.back().mhz > coarse_.back().mhz - step + 1e-6;
    }
    return l;
  }

  // Sweeps lo..hi at `step` (the filter narrowed to it).
  Look sweep_fine(double lo, double hi, double step) {
    lo = std::max(lo, coarse_.front().mhz);
    hi = std::min(hi, coarse_.back().mhz);
    // Start on the synthesizer's grid, so that every point is where it says
    // (a step is a whole number of the synthesizer's): the found carriers'
    // skirts are taken away point by point, and they are steep.
    if (tune_fast(lo * 1e6)) {
      const double on_grid = lo_mhz();
      lo = on_grid < coarse_.front().mhz - 1e-6 ? on_grid + synth_step_ : on_grid;
    }
    Range r{lo, hi, step};
    std::vector<Point> pts = sweep(r, [&](const Point&) { return s_.go_on(); });
    s_.tuned_mhz = -1;
    if (looks_ && !pts.empty()) looks_->push_back(pts);
    return look_of(pts, step);
  }

  // A step for carriers of rate sr: kStepsPerCarrier across it, on the
  // synthesizer's grid, never coarser than `coarser`.
  double step_for(double sr, double coarser) const {
    double step = std::floor(sr / kStepsPerCarrier / synth_step_ + 1e-9) * synth_step_;
    return std::clamp(step, synth_step_, coarser);
  }

  void region(const Look& whole, int a, int b) {
    // The narrowest carrier the coarse points suggest sets the fine step.
    std::vector<double> mhz(whole.mhz.begin() + a, whole.mhz.begin() + b + 1);
    std::vector<double> e(whole.e.begin() + a, whole.e.begin() + b + 1);
    double narrowest = kMaxSr;
    for (const Peak& pk : find_peaks_in(mhz, e, clear_, 0.5))
      narrowest = std::min(narrowest, rate_of_width(pk.width_mhz, whole.h));
    const double step = step_for(narrowest, coarse_step_);
    if (step >= coarse_step_ - 1e-9) {
      examine(whole, a, b, true, 0);
      return;
    }
    const Look fine = sweep_fine(whole.mhz[a], whole.mhz[b], step);
    if (!s_.stopped) examine(fine, 0, static_cast<int>(fine.mhz.size()) - 1, true, 0);
  }

  // The found carriers as the look's filter sees them at point i.
  double model_at(const Look& l, int i) const {
    double m = 0;
    for (const Carrier& c : carriers_)
      if (c.captured && c.level > 0) m += c.level * seen(l.mhz[i] - c.found.mhz, c.found.sr_msps, l.h);
    return m;
  }

  // The peaks in points a..b of a look, the found carriers taken away; each
  // one tried. The first pass lists what never captures; later passes look
  // for carriers hidden beside the ones found.
  // Only peaks centred within focus_lo..focus_hi count: a closer look at one
  // peak also sees the skirts of its neighbours, which are theirs.
  void examine(const Look& l, int a, int b, bool first_pass, int depth, double focus_lo = -1e9,
               double focus_hi = 1e9) {
    std::vector<std::pair<double, double>> tried;  // spans already tried here
    for (int pass = 0; pass < 6 && !s_.stopped; ++pass) {
      std::vector<double> mhz(l.mhz.begin() + a, l.mhz.begin() + b + 1), r;
      for (int i = a; i <= b; ++i) {
        const double m = model_at(l, i), left = l.e[i] - m;
        r.push_back(left > kLeftOver * m ? std::max(left, 0.0) : 0.0);
      }
      bool found_one = false;
      for (Peak pk : find_peaks_in(mhz, r, clear_, l.step < coarse_step_ - 1e-9 ? kFineDip : 0.5)) {
        if (s_.stopped) return;
        // The same peak as one tried in an earlier pass: about its centre and width.
        if (std::any_of(tried.begin(), tried.end(), [&](auto& t) {
              return std::abs(t.first - pk.centre_mhz) < std::max(l.step, 0.1 * t.second) &&
                     std::abs(pk.width_mhz / t.second - 1) < 0.3;
            }))
          continue;
        tried.push_back({pk.centre_mhz, pk.width_mhz});
        if (pk.centre_mhz < focus_lo || pk.centre_mhz > focus_hi) continue;
        // Cut by the look's own ends, not the range's: a neighbour's skirt.
        const bool cut_low = pk.cut_low && !(l.at_start && a == 0);
        const bool cut_high = pk.cut_high && !(l.at_end && b == static_cast<int>(l.mhz.size()) - 1);
        if (depth > 0 && (cut_low || cut_high)) continue;
        pk.cut_low = pk.cut_low && !cut_low;
        pk.cut_high = pk.cut_high && !cut_high;
        // Too few points across it for its edges: look again, finer; what
        // that finds nothing in is tried here after all.
        const double sr = rate_of_width(pk.width_mhz, l.h);
        const double finer = step_for(sr, l.step);
        if (depth < 2 && finer < l.step - 1e-9 && !pk.cut_low && !pk.cut_high && !pk.split_low &&
            !pk.split_high) {
          const Look again = sweep_fine(pk.left_mhz - pk.width_mhz, pk.right_mhz + pk.width_mhz, finer);
          if (s_.stopped) return;
          const std::size_t before = carriers_.size();
          examine(again, 0, static_cast<int>(again.mhz.size()) - 1, false, depth + 1, pk.left_mhz, pk.right_mhz);
          if (s_.stopped) return;
          if (carriers_.size() > before) {
            found_one = true;
            continue;
          }
        }
        Carrier c;
        c.found.peak = pk;
        c.found.mhz = pk.centre_mhz;
        c.found.sr_msps = std::clamp(sr, kMinSr, kMaxSr);
        bool got = try_candidates(s_, close_tries(pk, l.h), c);
        const bool primary = first_pass && pass == 0;
        if (!got && primary && !s_.stopped) got = try_candidates(s_, wide_tries(pk, l.h), c);
        if (s_.stopped) return;  // its search was cut short: what it has is not worth a row
        // A device that failed during the try answered nothing: no row, no
        // further tries (the caller names the device).
        if (iic_error == 1 || link_no_ack == 1 || tu_no_ack == 1) {
          s_.stopped = true;
          return;
        }
        // No lock with the synthesizer unlocked: the tuner's fault, not a
        // peak without a carrier (what the demodulator saw is no reading).
        if (!c.found.locked && with_active_pll([](auto& d) { return d.is_lock(); }) == 0) {
          er_proc(5);
          s_.stopped = true;
          return;
        }
        if (!got && !primary) continue;
        if (got && std::any_of(carriers_.begin(), carriers_.end(), [&](const Carrier& o) {
              return o.captured && same_carrier(o.found, c.found);
            }))
          continue;
        if (got) {
          // Its level, from the points on its top, for taking it away.
          double num = 0, den = 0;
          for (int i = a; i <= b; ++i) {
            const double m = seen(l.mhz[i] - c.found.mhz, c.found.sr_msps, l.h);
            if (m > 0.5) num += (l.e[i] - model_at(l, i)) * m, den += m * m;
          }
          c.level = den > 0 ? std::max(num / den, 0.0) : 0;
          found_one = true;
        }
        carriers_.push_back(c);
      }
      if (!found_one) return;
      first_pass = false;
    }
  }

  const std::vector<Point>& coarse_;
  Searcher s_;
  double floor_db_ = 0, clear_ = 0, coarse_step_ = 2, synth_step_ = synth_step_mhz;
  std::vector<Carrier> carriers_;
  std::vector<std::vector<Point>>* looks_;
  const std::function<void(int, int)>& on_peak_;
};

}  // namespace

std::vector<Found> blind_scan(const std::vector<Point>& sweep, const std::function<bool()>& keep_going,
                              std::vector<std::vector<Point>>* looks, const std::function<void(int, int)>& on_peak) {
  const int pr_before = data[s0299::PR];
  data[s0299::PR] = static_cast<unsigned char>(pr_before | 0x1F);  // every code rate
  wr_pr();
  std::vector<Found> out = Scan(sweep, keep_going, looks, on_peak).run();
  data[s0299::PR] = static_cast<unsigned char>(pr_before);
  wr_pr();
  return out;
}

std::vector<Point> with_looks(const std::vector<Point>& sweep, std::vector<std::vector<Point>> looks) {
  auto step_of = [](const std::vector<Point>& l) { return l.size() > 1 ? l[1].mhz - l[0].mhz : 0.0; };
  std::stable_sort(looks.begin(), looks.end(), [&](const auto& a, const auto& b) { return step_of(a) > step_of(b); });
  std::vector<Point> out = sweep;
  for (const auto& l : looks) {
    if (l.empty()) continue;
    const double lo = l.front().mhz, hi = l.back().mhz;
    std::vector<Point> merged;
    for (const Point& p : out)
      if (p.mhz < lo - 1e-9) merged.push_back(p);
    merged.insert(merged.end(), l.begin(), l.end());
    for (const Point& p : out)
      if (p.mhz > hi + 1e-9) merged.push_back(p);
    out = std::move(merged);
  }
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
