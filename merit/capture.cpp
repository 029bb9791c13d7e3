/*
 * Builds evenly spaced axes, reads from a finished capture map how far off centre lock still
 * holds, and writes the result as JSON. capture_reach() takes one row and one column through the
 * centre and hands each to reach_along() with a test for a single cell. Cells off those two lines
 * count in the JSON totals but not in the reach.
 */
#include "merit/capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace merit {

std::vector<double> symmetric_axis(double span, int n) {
  if (n <= 1) return {0.0};
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const double v = -span + 2.0 * span * i / (n - 1);
    // Rounding can leave the middle value a hair off 0; it is snapped so that the centre is exact.
    // Span 2 with n = 5 gives -2, -1, 0, 1, 2.
    out.push_back(std::abs(v) < 1e-9 * std::max(1.0, span) ? 0.0 : v);
  }
  return out;
}

namespace {

std::size_t nearest_zero(const std::vector<double>& axis) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < axis.size(); ++i)
    if (std::abs(axis[i]) < std::abs(axis[best])) best = i;
  return best;
}

// ok(i): the cell at index i of the axis locks often enough. The reach is the
// smaller of the two sides' runs out from the centre, so a map that locks
// only on one side reports what holds both ways.
template <class Ok>
std::optional<double> reach_along(const std::vector<double>& axis, Ok ok) {
  const std::size_t c = nearest_zero(axis);
  if (!ok(c)) return std::nullopt;
  double up = std::abs(axis[c]), down = std::abs(axis[c]);
  for (std::size_t i = c + 1; i < axis.size() && ok(i); ++i) up = std::abs(axis[i]);
  // The condition decrements i before ok(i) sees it, so the walk starts at c - 1 and includes
  // index 0.
  for (std::size_t i = c; i-- > 0 && ok(i);) down = std::abs(axis[i]);
  const bool has_up = c + 1 < axis.size(), has_down = c > 0;
  // Locking at -1, 0, 1 and 2 but not at -2 gives up = 2 and down = 1, so 1 is reported.
  if (has_up && has_down) return std::min(up, down);
  return has_up ? up : down;
}

}  // namespace

CaptureReach capture_reach(const CaptureMap& m) {
  CaptureReach r;
  // at() does no bounds check of its own, so a grid whose cell count does not match is turned away
  // here.
  if (m.offsets_mhz.empty() || m.errors_ppm.empty() || m.cells.size() != m.offsets_mhz.size() * m.errors_ppm.size())
    return r;
  const std::size_t e0 = nearest_zero(m.errors_ppm), f0 = nearest_zero(m.offsets_mhz);
  r.offset_mhz = reach_along(m.offsets_mhz, [&](std::size_t i) { return m.at(i, e0).rate() >= kCaptureRate; });
  r.error_ppm = reach_along(m.errors_ppm, [&](std::size_t i) { return m.at(f0, i).rate() >= kCaptureRate; });
  return r;
}

std::string capture_json(const CaptureMap& m, const CaptureReach& r, int tries, int timeout_ms) {
  auto number = [](const std::optional<double>& v, const char* format) {
    if (!v) return std::string("null");
    char buf[32];
    std::snprintf(buf, sizeof buf, format, *v);
    return std::string(buf);
  };
  long locked = 0, all = 0;
  for (const auto& c : m.cells) {
    locked += c.locked;
    all += c.tries;
  }
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "{\"capture_mhz\": %s, \"tolerance_ppm\": %s, \"rate\": %.2f, \"cells\": %zu, \"tries_per_cell\": %d, "
                "\"tries\": %ld, \"locked\": %ld, \"lock_timeout_ms\": %d}",
                number(r.offset_mhz, "%.3f").c_str(), number(r.error_ppm, "%.1f").c_str(), kCaptureRate,
                m.cells.size(), tries, all, locked, timeout_ms);
  return buf;
}

}  // namespace merit
