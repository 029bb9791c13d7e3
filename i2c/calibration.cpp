#include "i2c/calibration.h"

#include <algorithm>

#include "i2c/iic.h"
#include "i2c/lpt.h"
#include "platform/runtime/clock.h"

int timing(double tx_time, long tx_bytes) {
  int delay_min = 0;
  int delay_max = 255;
  double send_time = 0.0;
  while (send_time < 0.97 * tx_time || send_time > 1.03 * tx_time) {
    start_watch();
    for (long i = 0; i < tx_bytes; ++i) {
      wr_byte(0xFF);
      rd_d_bit();
    }
    send_time = look_watch();
    if (0.97 * tx_time > send_time) {
      delay_min = delay_const;
      delay_const = (delay_max + delay_min) / 2;
    }
    if (1.03 * tx_time < send_time) {
      delay_max = delay_const;
      delay_const = (delay_max + delay_min) / 2;
    }
    const bool in_window = send_time >= 0.97 * tx_time && send_time <= 1.03 * tx_time;
    // A pass inside the window ends the search even when the bisection
    // could not move further; only a miss with nowhere left to go fails.
    if (!in_window && delay_const == delay_min) return -1;
  }
  return delay_const;
}

namespace {

// Seconds per test byte at delay d, over a short pass timed in nanoseconds.
double byte_seconds(int d, long bytes) {
  delay_const = d;
  const uint64_t t0 = platform::stopwatch_ns();
  for (long i = 0; i < bytes; ++i) {
    wr_byte(0xFF);
    rd_d_bit();
  }
  return static_cast<double>(platform::stopwatch_ns() - t0) * 1e-9 / static_cast<double>(bytes);
}

// A predicted time is good to about 1.5 %: a pass of the bisection whose time
// comes closer than that to an edge of its window could fall either way.
constexpr double kUncertainty = 0.015;

struct Outcomes {
  int lowest = 256, highest = -1;
  bool failed = false;
};

// Follows timing()'s bisection from delay d over the predicted times,
// taking both ways wherever a pass could fall to either side of an edge
// (within `spread`; 0 follows the predictions as they are).
template <typename Predict>
void bisect(const Predict& predicted, double tx_time, double spread, int d, int delay_min, int delay_max,
            Outcomes& out) {
  const double t = predicted(d) / tx_time;
  const auto near = [&](double a, double edge) { return a > edge - spread && a < edge + spread; };
  const bool can_be_in = t >= 0.97 - spread && t <= 1.03 + spread;
  const bool can_be_fast = t < 0.97 + spread;
  const bool can_be_slow = t > 1.03 - spread;
  const bool sure_in = can_be_in && !near(t, 0.97) && !near(t, 1.03);
  if (can_be_in) {
    out.lowest = d < out.lowest ? d : out.lowest;
    out.highest = d > out.highest ? d : out.highest;
    if (sure_in) return;
  }
  if (can_be_fast) {
    const int next = (delay_max + d) / 2;
    if (next == d) out.failed = true;
    else bisect(predicted, tx_time, spread, next, d, delay_max, out);
  }
  if (can_be_slow) {
    const int next = (d + delay_min) / 2;
    if (next == delay_min) out.failed = true;
    else bisect(predicted, tx_time, spread, next, delay_min, d, out);
  }
}

}  // namespace

int min_delay_const() {
  const bool real_wire = platform::clock_kind() == platform::ClockKind::Real && !platform::bus_delays_paced();
  return real_wire ? kRealWireMinDelayConst : kMinDelayConst;
}

int quick_timing(double tx_time, long tx_bytes) {
  // 5 us half bits from the delay alone: both phases above their minimums
  // and the period at 10 us or more, 100 kHz at the most; the second point
  // far enough up for a well-conditioned slope. Timed in nanoseconds, 32
  // bytes are enough: about 3 ms and 5 ms, against the bisection's seconds.
  constexpr int kLow = kUncalibratedDelayConst, kHigh = 90;
  constexpr long kBytes = 32;
  const int entry = delay_const;
  // Each delay is clocked twice and the faster pass kept: the first pays for
  // cold caches, and on a loaded machine any can pay for another program's.
  double t_low = byte_seconds(kLow, kBytes);
  double at_high = byte_seconds(kHigh, kBytes);
  t_low = std::min(t_low, byte_seconds(kLow, kBytes));
  at_high = std::min(at_high, byte_seconds(kHigh, kBytes));
  const double slope = (at_high - t_low) / (kHigh - kLow);
  const auto predicted = [&](int d) { return static_cast<double>(tx_bytes) * (t_low + slope * (d - kLow)); };

  // Where timing() would end: the middle of every delay it could end at, so
  // within one of each where they span two steps, and never more than one
  // from where the predictions themselves lead.
  Outcomes all, likeliest;
  if (slope > 0.0) {
    bisect(predicted, tx_time, kUncertainty, entry, 0, 255, all);
    bisect(predicted, tx_time, 0.0, entry, 0, 255, likeliest);
  }
  int result = -1;
  if (likeliest.highest >= 0) {
    const int middle = (all.lowest + all.highest + 1) / 2;
    result = std::clamp(middle, likeliest.highest - 1, likeliest.highest + 1);
  } else if (all.highest >= 0) {
    result = (all.lowest + all.highest + 1) / 2;
  }
  const int floor = min_delay_const();
  if (result >= 0 && result < floor) result = floor;
  // A miss leaves the nearest delay the standard allows.
  delay_const = result >= 0 ? result : (slope > 0.0 && predicted(255) < 0.97 * tx_time ? 255 : floor);
  return result >= 0 ? delay_const : -1;
}
