// The run's counters for the metrics page, kept from the monitoring passes
// and the caution lines as they come (a scrape between two events would miss
// a failure that came and went).
#pragma once
#include <array>
#include <string_view>

#include "globals/reading.h"
#include "metrics/page.h"

namespace metrics {

class Collector {
 public:
  // One completed pass (its lock loss decided by the run's one rule).
  void pass(const reading::Pass& p);
  // A bench event ("bus-fail", "lock", "tune 1500.000", ...): the caution
  // line texts among them count failures and decide dmt31k_up.
  void event(std::string_view text);

  const Counters& counters() const { return counters_; }
  bool up() const;

 private:
  Counters counters_;
  std::array<bool, 4> standing_{};  // by data_out::Caution
};

}  // namespace metrics
