#include "measurement/summary.h"

#include <charconv>

#include "globals/data_out.h"
#include "merit/figures.h"

namespace measurement {

std::string json_number(double v) {
  if (!has(v) || !std::isfinite(v)) return "null";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void Summary::pass(const Reading& r) {
  ++passes_;
  // The same rule as the recorder's sync-lost rows, so the two agree.
  if (const char* told = sync_.pass(r.fsync); told && std::string_view(told) == "sync-lost") ++lock_losses_;
  availability_.pass(r.t_s, r.fsync == 1, r.ber, r.uncor);
  snr_.add(r.snr_db);
  margin_.add(merit::link_margin_db(r.snr_db, r.cr, r.fsync));
  ber_.add(r.ber);
  offset_.add(r.offset_mhz);
  agc1_.add(r.agc1);
  agc2_.add(r.agc2);
  uncor_.add(r.uncor);
  efs_.add(r.efs);
  if (has(r.rx_mhz)) rx_mhz_ = r.rx_mhz;
  if (has(r.sr_msps)) sr_msps_ = r.sr_msps;
  if (!r.cr.empty()) cr_ = r.cr;
}

void Summary::event(double, std::string_view text) {
  for (const char* device : {"demod", "tuner", "bus"})
    if (text == std::string(device) + "-fail") faults_.emplace_back(device);
  if (text == "unlock") faults_.emplace_back("unlock");
}

void StatusTracker::event(std::string_view text) {
  for (std::size_t i = 0; i < up_.size(); ++i) {
    const auto line = static_cast<data_out::Caution>(i);
    if (text == data_out::caution_text(line, true)) up_[i] = true;
    if (text == data_out::caution_text(line, false)) up_[i] = false;
  }
}

RxState StatusTracker::state(const Reading& r) const {
  for (bool up : up_)
    if (up) return RxState::Failure;
  if (r.car < 0) return RxState::Failure;
  if (r.car == 0) return RxState::NoCarrier;
  return r.fsync == 1 ? RxState::Locked : RxState::CarrierOnly;
}

namespace {

std::string min_mean_max(const Stat& s) {
  if (s.n == 0) return "null";
  return "{\"min\": " + json_number(s.min) + ", \"mean\": " + json_number(s.mean()) +
         ", \"max\": " + json_number(s.max) + "}";
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string Summary::json(bool locked, std::optional<double> lock_ms, double seconds) const {
  std::string faults = "[";
  for (std::size_t i = 0; i < faults_.size(); ++i) faults += (i ? ", " : "") + quoted(faults_[i]);
  faults += "]";
  const std::string ber =
      ber_.n ? "{\"mean\": " + json_number(ber_.mean()) + ", \"max\": " + json_number(ber_.max) + "}" : "null";
  const std::string uncor =
      uncor_.n ? "{\"total\": " + json_number(uncor_.sum) + ", \"max\": " + json_number(uncor_.max) + "}" : "null";
  const std::string efs = efs_.n ? "{\"max\": " + json_number(efs_.max) + "}" : "null";
  return std::string("{\"locked\": ") + (locked ? "true" : "false") +
         ", \"lock_ms\": " + (lock_ms ? json_number(*lock_ms) : "null") + ", \"seconds\": " + json_number(seconds) +
         ", \"passes\": " + std::to_string(passes_) + ", \"rx_mhz\": " + json_number(rx_mhz_) +
         ", \"offset_mhz\": " + min_mean_max(offset_) + ", \"sr_msps\": " + json_number(sr_msps_) +
         ", \"cr\": " + (cr_.empty() ? "null" : quoted(cr_)) + ", \"snr_db\": " + min_mean_max(snr_) +
         ", \"margin_db\": " + min_mean_max(margin_) +
         ", \"ber\": " + ber + ", \"uncor\": " + uncor + ", \"efs\": " + efs + ", \"agc1\": " + min_mean_max(agc1_) +
         ", \"agc2\": " + min_mean_max(agc2_) + ", \"availability\": " + availability_.json() +
         ", \"lock_losses\": " + std::to_string(lock_losses_) +
         ", \"faults\": " + faults + "}";
}

}  // namespace measurement
