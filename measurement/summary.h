// The summary of a measurement: min, mean and max of what the passes showed,
// the lock losses and the device failures, as one JSON object.
#pragma once
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "measurement/recorder.h"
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

class Summary : public Observer {
 public:
  void pass(const Reading& r) override;
  void event(double t_s, std::string_view text) override;
  // The passes' BER is counted after the Viterbi decoder (merit/availability.h).
  void set_ber_after_decoder(bool after) { availability_.set_ber_after_decoder(after); }

  long passes() const { return passes_; }
  int lock_losses() const { return lock_losses_; }
  const std::vector<std::string>& faults() const { return faults_; }
  const Stat& snr() const { return snr_; }
  const Stat& margin() const { return margin_; }
  const merit::Availability& availability() const { return availability_; }
  const Stat& ber() const { return ber_; }
  const Stat& offset() const { return offset_; }
  const Stat& agc1() const { return agc1_; }
  const Stat& agc2() const { return agc2_; }
  const Stat& uncor() const { return uncor_; }
  const Stat& efs() const { return efs_; }
  double rx_mhz() const { return rx_mhz_; }
  double sr_msps() const { return sr_msps_; }
  const std::string& cr() const { return cr_; }

  // The JSON object (one line, no line end). lock_ms empty: no lock.
  std::string json(bool locked, std::optional<double> lock_ms, double seconds) const;

 private:
  long passes_ = 0;
  int lock_losses_ = 0;
  SyncWatch sync_;
  std::vector<std::string> faults_;
  merit::Availability availability_;
  Stat snr_, margin_, ber_, offset_, agc1_, agc2_, uncor_, efs_;
  double rx_mhz_ = kEmpty, sr_msps_ = kEmpty;
  std::string cr_;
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
