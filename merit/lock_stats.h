// The statistics of repeated acquisitions: of the tries that locked within
// the timeout, the median, the 95th percentile (nearest rank) and the
// longest lock time; the share of tries that locked; equal bins for a
// histogram.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace merit {

struct LockStats {
  int tries = 0;
  int locked = 0;
  double success_rate = 0;
  // Of the tries that locked (empty when none did).
  std::optional<double> median_ms, p95_ms, max_ms, min_ms;
};

// lock_ms: one entry a try, empty when it did not lock.
LockStats lock_stats(const std::vector<std::optional<double>>& lock_ms);

// The value at rank ceil(q·n) of the sorted values (q in (0, 1]).
double nearest_rank(std::vector<double> values, double q);

struct Bins {
  double lo = 0, width = 1;
  std::vector<long> counts;
};
// About `bins` bins of a round width over the values (none: empty).
Bins histogram(const std::vector<double>& values, int bins);

// The JSON object of the statistics.
std::string lock_stats_json(const LockStats& s, int timeout_ms, const std::string& by);

}  // namespace merit
