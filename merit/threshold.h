// The QEF threshold search: the channel's Es/N0 stepped down coarsely from
// above the expected threshold until the post-Viterbi bit-error rate exceeds
// the QEF rate, then bisected between the last point that met it and the
// first that did not, down to the resolution asked for.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace merit {

// One measured point of the curve.
struct BerPoint {
  double esn0_db = 0;  // the channel's Es/N0 as set
  long errors = 0;     // counted after the Viterbi decoder
  double bits = 0;     // counted
  bool locked = true;  // frame lock held through the count
  // errors / bits when at least kEnoughErrors were counted, else the 95 %
  // upper bound from the counted bits (bounded true).
  double ber = 0;
  bool bounded = false;
  bool meets_qef() const;
};

inline constexpr long kEnoughErrors = 100;

// The point a count makes: its rate, or the bound when fewer than
// kEnoughErrors were counted.
BerPoint make_point(double esn0_db, long errors, double bits, bool locked);

// Whether a count may stop: enough errors, or the bits past the budget.
bool count_done(long errors, double bits, double max_bits);

struct SearchPlan {
  double start_db = 0;         // above the expected threshold
  double coarse_step_db = 0.5;
  double resolution_db = 0.05;
  double lowest_db = -5;       // no lower than this
  double highest_db = 30;      // when even the start fails, steps up to this
};

struct SearchResult {
  std::vector<BerPoint> points;  // in the order measured
  std::optional<double> threshold_db;
  std::string error;             // why there is none (empty when found)
};

// measure(esn0_db) sets the channel, counts and returns the point, or
// nullopt with *error when the channel or the module failed: the search
// stops with that error.
using MeasurePoint = std::function<std::optional<BerPoint>(double esn0_db, std::string* error)>;
SearchResult find_threshold(const SearchPlan& plan, const MeasurePoint& measure);

}  // namespace merit
