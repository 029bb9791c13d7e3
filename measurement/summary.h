// The summary of a measurement: min, mean and max of what the passes showed,
// the lock losses and the device failures, as one JSON object.
#pragma once
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <string_view>

#include "globals/reading_fields.h"
#include "measurement/reading.h"
#include "merit/availability.h"

namespace measurement {

struct Stat {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  double sum = 0;
  long n = 0;
  void add(double v) {
    if (!has(v)) return;
    if (v < min) min = v;
    if (v > max) max = v;
    sum += v;
    ++n;
  }
  double mean() const { return n ? sum / static_cast<double>(n) : kEmpty; }
};

// Fed with the passes and the events of the measurement it sums up; what it
// keeps of each field is the reading table's (globals/reading_fields.h).
class Summary {
 public:
  void pass(const reading::Pass& p);
  void event(double t_s, std::string_view text);
  // The passes' BER is counted after the Viterbi decoder (merit/availability.h).
  void set_ber_after_decoder(bool after) { availability_.set_ber_after_decoder(after); }

  long passes() const { return passes_; }
  int lock_losses() const { return lock_losses_; }
  const std::vector<std::string>& faults() const { return faults_; }
  // The statistics of a field the table sums over the passes.
  const Stat& stat(std::size_t field) const { return stats_[field]; }
  const Stat& snr() const { return stat(reading::field_index("snr_db")); }
  const Stat& margin() const { return stat(reading::field_index("margin_db")); }
  const merit::Availability& availability() const { return availability_; }
  const Stat& ber() const { return stat(reading::field_index("ber")); }
  const Stat& offset() const { return stat(reading::field_index("offset_mhz")); }
  const Stat& agc1() const { return stat(reading::field_index("agc1")); }
  const Stat& agc2() const { return stat(reading::field_index("agc2")); }
  const Stat& uncor() const { return stat(reading::field_index("uncor")); }
  const Stat& efs() const { return stat(reading::field_index("efs")); }
  // The last value shown of a field the table keeps the last of.
  double rx_mhz() const { return last_[reading::field_index("rx_mhz")]; }
  double sr_msps() const { return last_[reading::field_index("sr_msps")]; }
  const std::string& cr() const { return cr_; }

  // The JSON object (one line, no line end). lock_ms empty: no lock.
  std::string json(bool locked, std::optional<double> lock_ms, double seconds) const;

 private:
  long passes_ = 0;
  int lock_losses_ = 0;
  std::vector<std::string> faults_;
  merit::Availability availability_;
  std::array<Stat, reading::kFields.size()> stats_{};
  std::array<double, reading::kFields.size()> last_ = empty_values();
  std::string cr_;  // the text field's last (the code rate)

  static constexpr std::array<double, reading::kFields.size()> empty_values() {
    std::array<double, reading::kFields.size()> a{};
    for (auto& v : a) v = kEmpty;
    return a;
  }
};

// What the receiver was doing at a pass: a caution line up (or the boards
// showing placeholders for the lock flags) is a device failure.
enum class RxState { Locked, CarrierOnly, NoCarrier, Failure };

class StatusTracker {
 public:
  void event(std::string_view text);
  RxState state(const Reading& r) const;

 private:
  std::array<bool, 4> up_{};  // bus, tuner, demod, unlock
};

// A number as the log writes it (the shortest text that reads back the
// same), "null" when empty.
std::string json_number(double v);

}  // namespace measurement
