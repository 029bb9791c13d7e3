// The simulated signal seen through the demodulator's registers, decoded
// with the tool's own formulas.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/signal.h"
#include "sim/slave.h"

namespace {

using Regs = std::array<uint8_t, 0x3C>;

class FakeTuner : public sim::Tuner {
 public:
  double lo = 1500e6;
  uint64_t programmed = 0;
  uint64_t lock_after_us = 2000;
  bool never = false;

  bool responds(uint8_t) const override { return true; }
  bool write(uint8_t) override { return true; }
  uint8_t read() override { return 0; }
  double lo_hz() const override { return lo; }
  bool locked(uint64_t now) const override { return !never && now >= programmed + lock_after_us; }
  uint64_t programmed_at_us() const override { return programmed; }
  void set_absent(bool) override {}
  void set_never_lock(bool n) override { never = n; }
  void tune(double hz, uint64_t at) { lo = hz, programmed = at; }
};

// Registers as the tool leaves them at 21.096 MS/s: 64 MHz master clock,
// every code rate enabled, bit errors over 2^14-byte periods.
Regs tool_regs(double symbol_rate = 21096000) {
  Regs r{};
  r[0x01] = 0x17;  // M 23, K 0
  r[0x02] = 0x31;  // P 1 (divide by 6)
  const auto word = static_cast<uint32_t>(std::ldexp(symbol_rate, 20) / 64e6) << 4;
  r[0x1F] = word >> 16 & 0xFF, r[0x20] = word >> 8 & 0xFF, r[0x21] = word & 0xF0;
  r[0x31] = 0x1F;
  r[0x34] = 0x11;
  r[0x0E] = 0x23;  // the timing and carrier loops as the tool sets them
  r[0x13] = 0x88;
  return r;
}

struct Status { bool cf, prf, lk; int cpr; };
Status status(const Regs& r) {
  return {(r[0x1B] & 0x80) != 0, (r[0x1B] & 0x10) != 0, (r[0x1B] & 0x08) != 0, r[0x1B] & 7};
}

double offset_hz(const Regs& r) {
  const auto cfr = static_cast<int16_t>(r[0x22] << 8 | r[0x23]);
  return 64e6 * cfr / 65536;
}

double snr_db(const Regs& r) {
  const double nir = r[0x24] * 256 + r[0x25];
  return nir > 8000 ? -0.0017 * nir + 19.02 : -10.284 * std::log(nir) + 97.621;
}

unsigned errcnt(const Regs& r) { return r[0x1D] * 256u + r[0x1E]; }

const std::vector<sim::Transponder> one_carrier{{1500.3, 21.096, 3, 4, 9.0}};

TEST(SignalModel, AcquiresCarrierThenPunctureRateThenViterbiLock) {
  auto sig = sim::make_signal(one_carrier, 1);
  FakeTuner tuner;
  Regs r = tool_regs();
  struct Step { uint64_t t_ms; Status want; };
  // Tuner locks 2 ms after programming at 0; the acquisition starts then.
  const Step steps[] = {{1, {false, false, false, 0}},  {15, {false, false, false, 0}},
                        {23, {true, false, false, 0}},  {38, {true, true, false, 1}},
                        {53, {true, true, true, 1}},    {500, {true, true, true, 1}}};
  for (const auto& s : steps) {
    sig->refresh(s.t_ms * 1000, r, &tuner);
    const Status got = status(r);
    EXPECT_EQ(got.cf, s.want.cf) << "at " << s.t_ms << " ms";
    EXPECT_EQ(got.prf, s.want.prf) << "at " << s.t_ms << " ms";
    EXPECT_EQ(got.lk, s.want.lk) << "at " << s.t_ms << " ms";
    if (s.want.prf) {
      EXPECT_EQ(got.cpr, s.want.cpr) << "at " << s.t_ms << " ms";
    }
  }
}

TEST(SignalModel, LockedReadingsGiveTheTransponderBack) {
  auto sig = sim::make_signal(one_carrier, 7);
  FakeTuner tuner;
  Regs r = tool_regs();
  double off = 0, snr = 0;
  int n = 0;
  for (uint64_t t = 100'000; t < 600'000; t += 1000, ++n) {
    sig->refresh(t, r, &tuner);
    ASSERT_TRUE(status(r).lk);
    off += offset_hz(r);
    snr += snr_db(r);
    // Single readings stay within the noise of a real receiver.
    EXPECT_NEAR(offset_hz(r), 300e3, 10e3);
    EXPECT_NEAR(snr_db(r), 9.0, 1.0);
  }
  EXPECT_NEAR(off / n, 300e3, 1e3);
  EXPECT_NEAR(snr / n, 9.0, 0.05);
  // Carrier present: the AGCs have pulled back from the bare floor's 20 and
  // 50000. 21.096 MS/s at 9 dB (all its power: 21.096 MHz of full level)
  // fills the demodulator's 28.5 MHz filter with 6.88 times the floor's
  // power, the tuner's 36 MHz with 5.65 times.
  EXPECT_NEAR(static_cast<int8_t>(r[0x16]), 20 - 4 * 10 * std::log10(5.65), 4);
  EXPECT_NEAR(r[0x18] * 256 + r[0x19], 50000 / std::sqrt(6.88), 300);
}

TEST(SignalModel, NothingFoundUnlessEveryConditionHolds) {
  struct Case {
    const char* what; double lo_mhz; double symbol_rate; bool never_lock; uint8_t mcr; bool carrier; bool found; bool power;
    bool locks = true;  // the timing loop pulls the rate in (found, a few hundred ppm)
  };
  const Case cases[] = {
      {"all conditions met", 1500.0, 21096000, false, 0x31, true, true, true},
      {"carrier 4.7 MHz away", 1495.6, 21096000, false, 0x31, true, true, true},
      {"carrier 5.3 MHz away", 1495.0, 21096000, false, 0x31, true, false, true},
      {"symbol rate 5% low", 1500.0, 20041200, false, 0x31, true, false, true},
      {"symbol rate 2% high", 1500.0, 21517920, false, 0x31, true, true, true, false},
      {"symbol rate 450 ppm high", 1500.0, 21105493, false, 0x31, true, true, true},
      {"symbol rate 550 ppm low", 1500.0, 21084397, false, 0x31, true, true, true, false},
      {"tuner never locks", 1500.0, 21096000, true, 0x31, true, false, false},
      {"demodulator in standby", 1500.0, 21096000, false, 0xB1, true, false, true},
      {"carrier switched off", 1500.0, 21096000, false, 0x31, false, false, false},
  };
  for (const auto& c : cases) {
    auto sig = sim::make_signal(one_carrier, 1);
    sig->set_carrier(c.carrier);
    FakeTuner tuner;
    tuner.lo = c.lo_mhz * 1e6;
    tuner.never = c.never_lock;
    Regs r = tool_regs(c.symbol_rate);
    r[0x02] = c.mcr;
    for (uint64_t t = 0; t <= 200'000; t += 10'000) sig->refresh(t, r, &tuner);
    EXPECT_EQ(status(r).cf, c.found) << c.what;
    EXPECT_EQ(status(r).lk, c.found && c.locks) << c.what;
    // The tuner's AGC sees the carrier's power whether or not it is acquired,
    // the bare floor (20) without it, and nothing (full gain) unlocked.
    if (!c.power) {
      EXPECT_EQ(static_cast<int8_t>(r[0x16]), c.never_lock ? 127 : 20) << c.what;
    } else {
      EXPECT_LT(static_cast<int8_t>(r[0x16]), 0) << c.what;
    }
  }
}

TEST(SignalModel, CarrierWithoutViterbiLock) {
  struct Case { const char* what; uint8_t pr; double esn0; };
  const Case cases[] = {{"code rate 3/4 disabled in PR", 0x1B, 9.0},
                        {"Es/N0 below the 3/4 lock threshold", 0x1F, 3.0}};
  for (const auto& c : cases) {
    auto sig = sim::make_signal({{1500.3, 21.1, 3, 4, c.esn0}}, 1);
    FakeTuner tuner;
    Regs r = tool_regs();
    r[0x31] = c.pr;
    for (uint64_t t = 0; t <= 300'000; t += 10'000) sig->refresh(t, r, &tuner);
    const Status s = status(r);
    EXPECT_TRUE(s.cf) << c.what;
    EXPECT_FALSE(s.prf) << c.what;
    EXPECT_FALSE(s.lk) << c.what;
    // The timing loop sees the carrier's 21.1 MS/s against the programmed 21.096.
    const double programmed = 345636 * 64e6 / 1048576.0;
    const double actual = (345636 * 64e6 + r[0x1A] * 2 * 21096000.0) / 1048576.0;
    EXPECT_GT(actual, programmed + 3000) << c.what;
    EXPECT_NEAR(actual, 21.1e6, 100) << c.what;
  }
}

TEST(SignalModel, RetuningAndResetRestartTheAcquisition) {
  auto sig = sim::make_signal(one_carrier, 1);
  FakeTuner tuner;
  Regs r = tool_regs();
  sig->refresh(100'000, r, &tuner);
  ASSERT_TRUE(status(r).lk);

  tuner.tune(1500.125e6, 110'000);  // one step up, as the frequency control does
  sig->refresh(111'000, r, &tuner);
  EXPECT_FALSE(status(r).cf) << "tuner not yet locked again";
  sig->refresh(120'000, r, &tuner);
  EXPECT_FALSE(status(r).cf);
  sig->refresh(170'000, r, &tuner);
  EXPECT_TRUE(status(r).lk);
  EXPECT_NEAR(offset_hz(r), 175e3, 10e3);

  sig->restart(200'000);
  sig->refresh(210'000, r, &tuner);
  EXPECT_FALSE(status(r).cf);
  sig->refresh(225'000, r, &tuner);
  EXPECT_TRUE(status(r).cf);
  EXPECT_FALSE(status(r).lk);
  sig->refresh(255'000, r, &tuner);
  EXPECT_TRUE(status(r).lk);
}

TEST(SignalModel, ErrorCountsFollowTheChannelAndTheSeed) {
  // 9 dB QPSK: about 2.5e-3 of the bits are wrong before the decoder.
  const double ber = sim::signal::channel_ber(9.0);
  ASSERT_NEAR(ber, 2.5e-3, 0.3e-3);
  auto run = [](uint32_t seed) {
    auto sig = sim::make_signal(one_carrier, seed);
    FakeTuner tuner;
    Regs r = tool_regs();
    std::vector<unsigned> counts;
    // One read per counting period (2^14 bytes at 31.644 Mbit/s: 4.14 ms).
    for (uint64_t t = 60'000; counts.size() < 200; t += 4142) {
      sig->refresh(t, r, &tuner);
      counts.push_back(errcnt(r));
    }
    return counts;
  };
  const auto a = run(3), b = run(3), c = run(4);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  double sum = 0;
  for (unsigned n : a) sum += n;
  EXPECT_NEAR(sum / a.size() / 131072.0, ber, ber * 0.05);
  EXPECT_NE(*std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()));
}

TEST(SignalModel, ErrorCounterHoldsItsPeriodAndFollowsErrcont) {
  // Near the quasi-error-free point of 3/4 some blocks are lost.
  auto sig = sim::make_signal({{1500.3, 21.096, 3, 4, 5.9}}, 5);
  FakeTuner tuner;
  Regs r = tool_regs();
  r[0x34] = 0xB3;  // count mode, uncorrectable blocks, 2^18-byte periods (66 ms)
  sig->refresh(200'000, r, &tuner);
  ASSERT_TRUE(status(r).lk);
  const unsigned first = errcnt(r);
  sig->refresh(210'000, r, &tuner);
  EXPECT_EQ(errcnt(r), first) << "same period, same count";
  double sum = 0;
  const int periods = 300;
  for (int i = 0; i < periods; ++i) {
    sig->refresh(250'000 + i * 66'275, r, &tuner);
    sum += errcnt(r);
  }
  const double blocks = std::floor(262144.0 / 204);
  const double mean = sim::signal::block_error_rate(5.9, 3, 4) * blocks;
  ASSERT_GT(mean, 0.5);
  EXPECT_NEAR(sum / periods, mean, mean * 0.2);
}

TEST(SignalModel, TwoByteReadingsAreNeverTorn) {
  // 250 kHz at 64 MHz is CFR 0x0100: noise alone would flip the high byte.
  auto sig = sim::make_signal({{1500.25, 21.096, 3, 4, 9.0}}, 2);
  FakeTuner tuner;
  Regs r = tool_regs();
  for (uint64_t ms = 100; ms < 400; ++ms) {
    // The demodulator serves CFRM, then CFRL, with a millisecond tick between.
    sig->refresh(ms * 1000 + 990, r, &tuner);
    const uint8_t high = r[0x22], nir_high = r[0x24];
    sig->refresh(ms * 1000 + 1010, r, &tuner);
    const int word = static_cast<int16_t>(high << 8 | r[0x23]);
    EXPECT_NEAR(word, 256, 12) << "at " << ms << " ms";
    EXPECT_NEAR(nir_high * 256 + r[0x25], 5525, 300) << "at " << ms << " ms";
  }
}

TEST(SignalModel, InportBitKeepsTheRestOfDisqStat) {
  auto sig = sim::make_signal(one_carrier, 1);
  FakeTuner tuner;
  Regs r = tool_regs();
  r[0x0A] = 0x52;
  sig->set_inport(1);
  sig->refresh(1000, r, &tuner);
  EXPECT_EQ(r[0x0A], 0xD2);
  sig->set_inport(0);
  sig->refresh(2000, r, &tuner);
  EXPECT_EQ(r[0x0A], 0x52);
}

}  // namespace
