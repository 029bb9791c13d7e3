// The signal model writes again what its last refresh wrote when nothing that
// refresh read has changed. Against the same model working every refresh out
// from scratch, over reads, tunings, register writes and key-script changes,
// every register byte must come out the same.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "sim/signal.h"
#include "sim/slave.h"

namespace {

using Regs = std::array<uint8_t, 0x3C>;

class TestTuner final : public sim::Tuner {
 public:
  bool responds(uint8_t) const override { return false; }
  bool write(uint8_t) override { return true; }
  uint8_t read() override { return 0; }
  double lo_hz() const override { return lo_; }
  bool locked(uint64_t now) const override { return !never_ && lo_ > 0 && now >= programmed_ + lock_after_; }
  uint64_t programmed_at_us() const override { return programmed_; }
  void set_absent(bool) override {}
  void set_never_lock(bool never) override { never_ = never; }

  void tune(double hz, uint64_t at, uint64_t lock_after) {
    lo_ = hz;
    programmed_ = at;
    lock_after_ = lock_after;
  }

 private:
  double lo_ = 0;
  uint64_t programmed_ = 0;
  uint64_t lock_after_ = 0;
  bool never_ = false;
};

// The symbol rate word for a rate at the tool's 64 MHz master clock.
void set_symbol_rate(Regs& r, double rate) {
  const auto word = static_cast<uint32_t>(std::ldexp(rate, 20) / 64e6) << 4;
  r[0x1F] = word >> 16 & 0xFF, r[0x20] = word >> 8 & 0xFF, r[0x21] = word & 0xF0;
}

// The two models side by side, each with its own register file, one tuner.
class Pair {
 public:
  explicit Pair(uint32_t seed)
      : reused_(sim::make_signal(sim::default_transponders(), seed)),
        scratch_(sim::signal::make_signal_from_scratch(sim::default_transponders(), seed)) {
    regs_[0x00] = 0xA1;
    reg(0x01, 0x17);  // M 23, K 0: 64 MHz with P 1
    reg(0x02, 0x31);
    set_symbol_rate(regs_, 21.096e6);
    reg(0x31, 0x1F);  // every code rate
    reg(0x34, 0x11);  // Viterbi-input bit errors over 2^14 bytes
    reg(0x0E, 0x23);  // the tool's timing and carrier loops
    reg(0x13, 0x88);
  }

  TestTuner& tuner() { return tuner_; }
  const Regs& regs() const { return regs_; }
  uint64_t now() const { return now_; }

  // A register byte written by the bus, to both files.
  void reg(uint8_t sub, uint8_t value) { regs_[sub] = value; }
  void symbol_rate(double rate) { set_symbol_rate(regs_, rate); }

  void restart() {
    reused_->restart(now_);
    scratch_->restart(now_);
  }
  void carrier(bool on) {
    reused_->set_carrier(on);
    scratch_->set_carrier(on);
  }
  void inport(int bit) {
    reused_->set_inport(bit);
    scratch_->set_inport(bit);
  }
  void esn0(double db) {
    EXPECT_EQ(reused_->set_esn0(tuner_.lo_hz(), db), scratch_->set_esn0(tuner_.lo_hz(), db));
  }

  // A byte read `us` after the last event: both refresh, every byte must agree.
  void read_after(uint64_t us, const std::string& what) {
    now_ += us;
    Regs scratch = regs_;
    reused_->refresh(now_, regs_, &tuner_);
    scratch_->refresh(now_, scratch, &tuner_);
    for (std::size_t i = 0; i < regs_.size(); ++i)
      EXPECT_EQ(int{regs_[i]}, int{scratch[i]}) << "register 0x" << std::hex << i << std::dec << " at " << now_
                                                << " us, " << what;
    regs_ = scratch;  // the next read starts from the same bytes either way
  }
  void wait(uint64_t us) { now_ += us; }

 private:
  TestTuner tuner_;
  std::unique_ptr<sim::SignalModel> reused_, scratch_;
  Regs regs_{};
  uint64_t now_ = 0;
};

// What the monitor does: bytes 90 us apart, a burst every few milliseconds.
void monitor_pass(Pair& p, const std::string& what) {
  for (int i = 0; i < 6; ++i) p.read_after(90, what);
}

TEST(SignalReuse, ScriptedSessionReadsAsFromScratch) {
  Pair p(3);
  p.tuner().tune(1500e6, 0, 2000);
  for (int n = 0; n < 40; ++n) {  // through carrier found, puncture rate, lock and many counting periods
    monitor_pass(p, "acquiring");
    p.wait(1300);
  }
  // The symbol rate wrong, then right again: the acquisition starts over
  // from the last read before the write, reused or not.
  p.symbol_rate(19e6);
  monitor_pass(p, "wrong symbol rate");
  p.symbol_rate(21.096e6);
  for (int n = 0; n < 30; ++n) {
    monitor_pass(p, "reacquiring");
    p.wait(900);
  }
  // Bytes the model owns, overwritten by the bus in between reads.
  p.reg(0x16, 0x55);
  p.reg(0x22, 0x12);
  p.reg(0x1A, 0x99);
  p.read_after(10, "after the bus wrote the model's bytes");
  p.reg(0x34, 0x33);  // uncorrectable blocks over 2^18 bytes
  monitor_pass(p, "new counter set-up");
  p.reg(0x31, 0x1B);  // 3/4 no longer enabled
  monitor_pass(p, "code rate disabled");
  p.reg(0x31, 0x1F);
  p.esn0(5.0);
  monitor_pass(p, "lower Es/N0");
  p.inport(1);
  monitor_pass(p, "inport 1");
  p.carrier(false);
  monitor_pass(p, "carrier off");
  p.carrier(true);
  p.restart();
  for (int n = 0; n < 30; ++n) {
    monitor_pass(p, "after a reset");
    p.wait(700);
  }
  p.reg(0x02, 0xB1);  // standby
  monitor_pass(p, "standby");
  p.reg(0x02, 0x31);
  p.tuner().tune(1750e6, p.now(), 5000);
  p.symbol_rate(5e6);
  for (int n = 0; n < 30; ++n) {
    monitor_pass(p, "retuned to the 5 MS/s carrier");
    p.wait(1100);
  }
  p.tuner().set_never_lock(true);
  monitor_pass(p, "tuner unlocked");
}

TEST(SignalReuse, RandomWalkReadsAsFromScratch) {
  const double carriers[] = {1000.2e6, 1500.3e6, 1750.0e6, 2000.1e6};
  const double rates[] = {27.5e6, 21.096e6, 5e6, 21.096e6};
  for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Pair p(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    for (int step = 0; step < 20000 && !::testing::Test::HasFailure(); ++step) {
      const int kind = pick(100);
      if (kind < 70) {
        // Bytes in a burst, a pass later, or after a long wait across the status delays.
        const uint64_t gap = kind < 50 ? 20 + pick(200) : kind < 65 ? 500 + pick(4000) : 5000 + pick(40000);
        p.read_after(gap, "step " + std::to_string(step));
      } else if (kind < 74) {
        const int c = pick(4);
        const double off = pick(3) == 0 ? (pick(2) ? 6e6 : -4.5e6) : pick(600000) - 300000.0;
        p.tuner().tune(carriers[c] + off, p.now(), pick(2) ? 1000 : 5000);
        p.symbol_rate(pick(4) ? rates[c] : rates[c] * 1.05);
      } else if (kind < 78) {
        p.symbol_rate(rates[pick(4)]);
      } else if (kind < 81) {
        p.reg(0x31, static_cast<uint8_t>(pick(2) ? 0x1F : rng() & 0x1F));
      } else if (kind < 85) {
        p.reg(0x34, static_cast<uint8_t>(rng() & 0x33));
      } else if (kind < 87) {
        p.reg(0x02, static_cast<uint8_t>(pick(4) ? 0x31 : 0xB1));
      } else if (kind < 89) {
        p.reg(0x01, static_cast<uint8_t>(pick(4) ? 0x17 : 0x37));  // DIRCLK now and then
      } else if (kind < 92) {
        p.reg(static_cast<uint8_t>(0x16 + pick(0x10)), static_cast<uint8_t>(rng()));
      } else if (kind < 94) {
        p.restart();
      } else if (kind < 96) {
        p.carrier(pick(3) != 0);
      } else if (kind < 97) {
        p.inport(pick(2));
      } else if (kind < 98) {
        p.esn0(2.0 + pick(120) / 10.0);
      } else {
        p.tuner().set_never_lock(pick(4) == 0);
      }
    }
  }
}

}  // namespace
