#include "merit/threshold.h"

#include <cmath>

#include "merit/figures.h"

namespace merit {

bool BerPoint::meets_qef() const { return locked && ber <= kQefBer; }

BerPoint make_point(double esn0_db, long errors, double bits, bool locked) {
  BerPoint p;
  p.esn0_db = esn0_db;
  p.errors = errors;
  p.bits = bits;
  p.locked = locked;
  p.bounded = errors < kEnoughErrors;
  p.ber = p.bounded ? ber_upper_bound(errors, bits) : static_cast<double>(errors) / bits;
  return p;
}

bool count_done(long errors, double bits, double max_bits) {
  // A budget of 10^7 bits or more bounds 99 errors below the QEF rate, so a
  // point stopped by it is still decided.
  return errors >= kEnoughErrors || bits >= max_bits;
}

SearchResult find_threshold(const SearchPlan& plan, const MeasurePoint& measure) {
  SearchResult out;
  auto at = [&](double db) -> std::optional<bool> {
    std::string why;
    auto p = measure(db, &why);
    if (!p) {
      out.error = why;
      return std::nullopt;
    }
    out.points.push_back(*p);
    return p->meets_qef();
  };
  // Values on a grid of the resolution, so that printed points read back.
  auto snap = [&](double db) { return std::round(db / plan.resolution_db) * plan.resolution_db; };

  double pass = snap(plan.start_db);
  auto ok = at(pass);
  if (!ok) return out;
  while (!*ok) {  // the start itself fails: look higher
    pass = snap(pass + plan.coarse_step_db);
    if (pass > plan.highest_db) {
      out.error = "no Es/N0 up to " + std::to_string(plan.highest_db).substr(0, 4) +
                  " dB gives a bit-error rate of 2e-4 or less";
      return out;
    }
    ok = at(pass);
    if (!ok) return out;
  }
  double fail = pass;
  while (true) {
    const double next = snap(pass - plan.coarse_step_db);
    if (next < plan.lowest_db) {
      out.threshold_db = pass;  // met all the way down
      return out;
    }
    ok = at(next);
    if (!ok) return out;
    if (!*ok) {
      fail = next;
      break;
    }
    pass = next;
  }
  while (pass - fail > plan.resolution_db * 1.5) {
    const double mid = snap((pass + fail) / 2);
    if (mid >= pass || mid <= fail) break;
    ok = at(mid);
    if (!ok) return out;
    (*ok ? pass : fail) = mid;
  }
  out.threshold_db = pass;
  return out;
}

}  // namespace merit
