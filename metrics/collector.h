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
  // One monitoring pass, as the boards show it after the pass.
  void pass(const reading::Reading& reading);
  // A bench event ("bus-fail", "lock", "tune 1500.000", ...): the caution
  // line texts among them count failures and decide dmt31k_up.
  void event(std::string_view text);

  const Counters& counters() const { return counters_; }
  bool up() const;

 private:
  Counters counters_;
  std::array<bool, 4> standing_{};  // by data_out::Caution
  int last_frame_ = -1;  // frame sync of the last pass that showed it
};

}  // namespace metrics
