/*
 * Reduces the passes and events of a measurement to one line of JSON, and separately derives the
 * receiver's state at a pass. Summary keeps its statistics and last values in arrays indexed by
 * row of reading::kFields; the row's summed rule decides what pass() stores and what json()
 * prints. StatusTracker shares none of this: it must see the caution events before state() is
 * asked.
 */
#include "measurement/summary.h"

#include <charconv>

#include "globals/data_out.h"
#include "merit/figures.h"

namespace measurement {

std::string json_number(double v) {
  // JSON has no NaN or infinity, so these become null too.
  if (!has(v) || !std::isfinite(v)) return "null";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void Summary::pass(const reading::Pass& p) {
  const Reading& r = p.reading;
  // Counts passes that show no values too, while each Stat counts only the values it got: with 10
  // passes of which 4 show a BER, the mean divides by 4.
  ++passes_;
  if (p.sync == reading::Sync::Lost) ++lock_losses_;
  // An unknown frame sync (-1) counts as not in sync.
  availability_.pass(r.t_s, r.fsync == 1, r.ber, r.uncor);
  for (std::size_t i = 0; i < reading::kFields.size(); ++i) {
    const auto& f = reading::kFields[i];
    if (f.summed == reading::Summed::None) continue;
    if (f.summed != reading::Summed::Last) {
      stats_[i].add(reading::value_of(r, f));
    } else if (f.format == reading::Format::Text) {
      if (!(r.*f.text).empty()) cr_ = r.*f.text;
    } else if (const double v = reading::value_of(r, f); has(v)) {
      // A pass without a value leaves the earlier one standing, so the summary shows the last
      // value seen.
      last_[i] = v;
    }
  }
}

void Summary::event(double, std::string_view text) {
  // "tuner-fail" is stored as "tuner"; a repeated failure is listed again.
  for (const char* device : {"demod", "tuner", "bus"})
    if (text == std::string(device) + "-fail") faults_.emplace_back(device);
  if (text == "unlock") faults_.emplace_back("unlock");
}

void StatusTracker::event(std::string_view text) {
  // Compares with both texts of each caution line; a flag stays up until its own clearing text
  // comes, and other events change nothing.
  for (std::size_t i = 0; i < up_.size(); ++i) {
    const auto line = static_cast<data_out::Caution>(i);
    if (text == data_out::caution_text(line, true)) up_[i] = true;
    if (text == data_out::caution_text(line, false)) up_[i] = false;
  }
}

RxState StatusTracker::state(const Reading& r) const {
  // Checked first, so a caution that is up outranks lock flags that still look good.
  for (bool up : up_)
    if (up) return RxState::Failure;
  if (r.car < 0) return RxState::Failure;
  if (r.car == 0) return RxState::NoCarrier;
  return r.fsync == 1 ? RxState::Locked : RxState::CarrierOnly;
}

namespace {

std::string min_mean_max(const Stat& s) {
  // Without values min and max are still infinite, so the whole object is null.
  if (s.n == 0) return "null";
  return "{\"min\": " + json_number(s.min) + ", \"mean\": " + json_number(s.mean()) +
         ", \"max\": " + json_number(s.max) + "}";
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    // Control characters are dropped rather than escaped; quotes and backslashes get a backslash
    // above.
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string Summary::json(bool locked, std::optional<double> lock_ms, double seconds) const {
  std::string faults = "[";
  for (std::size_t i = 0; i < faults_.size(); ++i) faults += (i ? ", " : "") + quoted(faults_[i]);
  faults += "]";
  std::string out = std::string("{\"locked\": ") + (locked ? "true" : "false") +
                    ", \"lock_ms\": " + (lock_ms ? json_number(*lock_ms) : "null") +
                    ", \"seconds\": " + json_number(seconds) + ", \"passes\": " + std::to_string(passes_);
  for (std::size_t i = 0; i < reading::kFields.size(); ++i) {
    const auto& f = reading::kFields[i];
    if (!reading::shown(f)) continue;
    const Stat& s = stats_[i];
    std::string value;
    switch (f.summed) {
      // This continues the field loop, not just the switch, so the field gets no key at all.
      case reading::Summed::None: continue;
      case reading::Summed::Last:
        value = f.format == reading::Format::Text ? (cr_.empty() ? "null" : quoted(cr_)) : json_number(last_[i]);
        break;
      case reading::Summed::MinMeanMax: value = min_mean_max(s); break;
      case reading::Summed::MeanMax:
        value = s.n ? "{\"mean\": " + json_number(s.mean()) + ", \"max\": " + json_number(s.max) + "}" : "null";
        break;
      case reading::Summed::TotalMax:
        // Values 2, 0 and 5 give total 7 and max 5.
        value = s.n ? "{\"total\": " + json_number(s.sum) + ", \"max\": " + json_number(s.max) + "}" : "null";
        break;
      case reading::Summed::Max: value = s.n ? "{\"max\": " + json_number(s.max) + "}" : "null"; break;
    }
    out += std::string(", \"") + f.name + "\": " + value;
  }
  return out + ", \"availability\": " + availability_.json() + ", \"lock_losses\": " + std::to_string(lock_losses_) +
         ", \"faults\": " + faults + "}";
}

}  // namespace measurement
