#include "merit/lock_stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace merit {
namespace {

std::string number(std::optional<double> v) {
  if (!v) return "null";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, *v);
  return std::string(buf, r.ptr);
}

}  // namespace

double nearest_rank(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(n)));
  return values[std::clamp<std::size_t>(rank, 1, n) - 1];
}

LockStats lock_stats(const std::vector<std::optional<double>>& lock_ms) {
  LockStats s;
  std::vector<double> ok;
  for (const auto& t : lock_ms)
    if (t) ok.push_back(*t);
  s.tries = static_cast<int>(lock_ms.size());
  s.locked = static_cast<int>(ok.size());
  s.success_rate = s.tries ? static_cast<double>(s.locked) / s.tries : 0;
  if (!ok.empty()) {
    s.median_ms = nearest_rank(ok, 0.5);
    s.p95_ms = nearest_rank(ok, 0.95);
    s.max_ms = *std::max_element(ok.begin(), ok.end());
    s.min_ms = *std::min_element(ok.begin(), ok.end());
  }
  return s;
}

Bins histogram(const std::vector<double>& values, int bins) {
  Bins b;
  if (values.empty()) return b;
  const auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
  const double span = std::max(*hi_it - *lo_it, 1.0);
  // 1, 2 or 5 times a power of ten.
  const double raw = span / std::max(bins, 1);
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  b.width = raw <= p ? p : raw <= 2 * p ? 2 * p : raw <= 5 * p ? 5 * p : 10 * p;
  b.width = std::max(b.width, 1.0);  // the times are whole milliseconds
  b.lo = std::floor(*lo_it / b.width) * b.width;
  std::size_t n = static_cast<std::size_t>(std::floor((*hi_it - b.lo) / b.width)) + 1;
  // Times that all but agree (a module that locks alike every time): at
  // least a third of the bins, the times in the middle, so that the picture
  // shows one narrow bar on an axis around it, not a bar as wide as the panel.
  const auto fewest = static_cast<std::size_t>(std::max(bins, 3) / 3);
  if (n < fewest) {
    b.lo -= std::floor(static_cast<double>(fewest - n) / 2) * b.width;
    n = fewest;
  }
  b.counts.assign(n, 0);
  for (double v : values) ++b.counts[static_cast<std::size_t>(std::floor((v - b.lo) / b.width))];
  return b;
}

std::string lock_stats_json(const LockStats& s, int timeout_ms, const std::string& by) {
  return "{\"tries\": " + std::to_string(s.tries) + ", \"by\": \"" + by + "\", \"lock_timeout_ms\": " +
         std::to_string(timeout_ms) + ", \"locked\": " + std::to_string(s.locked) +
         ", \"success_rate\": " + number(s.success_rate) + ", \"lock_ms\": {\"min\": " + number(s.min_ms) +
         ", \"median\": " + number(s.median_ms) + ", \"p95\": " + number(s.p95_ms) + ", \"max\": " + number(s.max_ms) +
         "}}";
}

}  // namespace merit
