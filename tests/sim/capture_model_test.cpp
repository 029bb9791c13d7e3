// Where the simulated demodulator locks: the carrier offset it captures
// follows the programmed symbol rate and the carrier loop's gain, and the
// timing loop pulls in only a small symbol-rate error.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "sim/signal.h"
#include "sim/slave.h"

namespace {

class FixedTuner final : public sim::Tuner {
 public:
  explicit FixedTuner(double hz) : lo_(hz) {}
  bool responds(uint8_t) const override { return false; }
  bool write(uint8_t) override { return true; }
  uint8_t read() override { return 0; }
  double lo_hz() const override { return lo_; }
  bool locked(uint64_t) const override { return true; }
  uint64_t programmed_at_us() const override { return 0; }
  void set_absent(bool) override {}
  void set_never_lock(bool) override {}

 private:
  double lo_;
};

struct Case {
  double offset_hz;  // oscillator minus carrier
  double rate_error;  // programmed rate / carrier's - 1
  uint8_t aclc, rtc;
  bool locks;
};

// Viterbi lock 300 ms after tuning onto the 27.5 Msps carrier at 1000.2 MHz,
// 7 dB above its lock threshold (so the search itself never fails).
bool locks(const Case& c) {
  auto model = sim::make_signal(sim::default_transponders(), 7);
  FixedTuner tuner(1000.2e6 + c.offset_hz);
  std::array<uint8_t, 0x3C> r{};
  r[0x00] = 0xA1, r[0x01] = 0x17, r[0x02] = 0x31;  // 64 MHz master clock
  r[0x31] = 0x1F;
  r[0x34] = 0x11;
  r[0x0E] = c.rtc, r[0x13] = c.aclc;
  const auto word = static_cast<uint32_t>(std::lround(std::ldexp(27.5e6 * (1 + c.rate_error), 20) / 64e6)) << 4;
  r[0x1F] = word >> 16 & 0xFF, r[0x20] = word >> 8 & 0xFF, r[0x21] = word & 0xF0;
  model->refresh(1'000, r, &tuner);
  model->refresh(300'000, r, &tuner);
  return (r[0x1B] & 0x08) != 0;
}

TEST(CaptureModel, EdgesFollowRateAndLoopSettings) {
  namespace s = sim::signal;
  const double rs = 27.5e6;
  const double nominal = s::carrier_capture_hz(27.5e6, s::aclc_nominal);
  EXPECT_NEAR(nominal, s::capture_fraction_nominal * 27.5e6, 1);
  // Twice the gain (the exponent one up) widens the range by √2.
  EXPECT_NEAR(s::carrier_capture_hz(27.5e6, 0x98) / nominal, std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(s::timing_tolerance(0x24), 2 * s::timing_tolerance_nominal, 1e-12);
  const double edge = s::carrier_capture_hz(rs, s::aclc_nominal);
  const double tol = s::timing_tolerance_nominal;
  const Case cases[] = {
      {0, 0, 0x88, 0x23, true},
      {0.95 * edge, 0, 0x88, 0x23, true},
      {-0.95 * edge, 0, 0x88, 0x23, true},
      {1.05 * edge, 0, 0x88, 0x23, false},
      {-1.05 * edge, 0, 0x88, 0x23, false},
      {1.05 * edge, 0, 0x98, 0x23, true},  // a faster carrier loop reaches further
      {1.45 * edge, 0, 0x98, 0x23, false},
      {0, 0.9 * tol, 0x88, 0x23, true},
      {0, -0.9 * tol, 0x88, 0x23, true},
      {0, 1.1 * tol, 0x88, 0x23, false},
      {0, -1.1 * tol, 0x88, 0x23, false},
      {0, 1.1 * tol, 0x88, 0x24, true},  // a wider timing loop pulls in more
      {0, 2.2 * tol, 0x88, 0x24, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(locks(c), c.locks) << "offset " << c.offset_hz << " Hz, rate error " << c.rate_error << ", ACLC 0x"
                                 << std::hex << int{c.aclc} << ", RTC 0x" << int{c.rtc};
}

// From acquisition_sure_db above its rate's lock threshold on (3/4 locks from
// 4 dB: here 6 dB exactly), the search takes no time of its own: every seed
// locks right after the fixed delays.
TEST(CaptureModel, ACarrierSureDbAboveItsThresholdLocksAfterTheFixedDelays) {
  namespace s = sim::signal;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    auto model = sim::make_signal({{1000.2, 27.5, 3, 4, 4.0 + s::acquisition_sure_db}}, seed);
    FixedTuner tuner(1000.2e6);
    std::array<uint8_t, 0x3C> r{};
    r[0x00] = 0xA1, r[0x01] = 0x17, r[0x02] = 0x31;  // 64 MHz master clock
    r[0x31] = 0x1F;
    r[0x34] = 0x11;
    r[0x0E] = s::rtc_nominal, r[0x13] = s::aclc_nominal;
    const auto word = static_cast<uint32_t>(std::lround(std::ldexp(27.5e6, 20) / 64e6)) << 4;
    r[0x1F] = word >> 16 & 0xFF, r[0x20] = word >> 8 & 0xFF, r[0x21] = word & 0xF0;
    model->refresh(1'000, r, &tuner);
    model->refresh(1'000 + s::lock_delay_us + 1'000, r, &tuner);
    EXPECT_NE(r[0x1B] & 0x08, 0) << "not locked 1 ms after the fixed delay";
  }
}

}  // namespace
