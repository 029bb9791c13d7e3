#include "sim/signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <utility>

#include "sim/mt64.h"
#include "sim/power.h"
#include "sim/slave.h"

namespace sim {
namespace signal {

namespace {

struct RateInfo {
  int num, den;
  int cpr;       // VSTATUS bits 2:0 once the rate is found
  int pr_bit;    // enabling bit in PR
  double lock_db;  // Es/N0 below which the Viterbi decoder cannot lock
  double qef_db;
};

// QEF points are the usual Eb/N0 figures of a QPSK broadcast chain turned into
// Es/N0 with the code rate and the 188/204 block overhead.
constexpr std::array<RateInfo, 5> rates{{
    {1, 2, 4, 0, 1.5, 4.15},
    {2, 3, 0, 1, 3.0, 5.9},
    {3, 4, 1, 2, 4.0, 6.9},
    {5, 6, 2, 3, 5.0, 7.86},
    {7, 8, 3, 4, 5.5, 8.48},
}};

const RateInfo* rate_of(int num, int den) {
  for (const auto& r : rates)
    if (r.num == num && r.den == den) return &r;
  return nullptr;
}

// The Es/N0 a carrier needs for Viterbi lock at its symbol rate.
double lock_db(const RateInfo& r, const Transponder& tp) { return r.lock_db + rate_edge_loss_db(tp.msps * 1e6); }

}  // namespace

double carrier_capture_hz(double programmed_sps, uint8_t aclc) {
  const auto gain = [](uint8_t a) { return double(a & 0x0F) * double(1 << ((a >> 4) & 3)); };
  return std::max(capture_floor_hz, capture_fraction_nominal * programmed_sps) *
         std::sqrt(gain(aclc) / gain(aclc_nominal));
}

double timing_tolerance(uint8_t rtc) {
  return timing_tolerance_nominal * std::ldexp(1.0, int(rtc & 7) - int(rtc_nominal & 7));
}

double rate_edge_loss_db(double sps) {
  if (sps < rate_low_sps) return (rate_low_sps - sps) / 1e6 * rate_low_db_per_msps;
  if (sps > rate_high_sps) return (sps - rate_high_sps) / 1e6 * rate_high_db_per_msps;
  return 0.0;
}

double qef_threshold_db(int cr_num, int cr_den) {
  const auto* r = rate_of(cr_num, cr_den);
  return r ? r->qef_db : INFINITY;
}

double channel_ber(double esn0_db) {
  const double esn0 = std::pow(10.0, esn0_db / 10.0);
  return 0.5 * std::erfc(std::sqrt(esn0 / 2.0));
}

double post_viterbi_ber(double esn0_db, int cr_num, int cr_den) {
  const double margin = esn0_db - qef_threshold_db(cr_num, cr_den);
  return std::min(1.0 / 16, 2e-4 * std::pow(10.0, -2.0 * margin));
}

double block_error_rate(double esn0_db, int cr_num, int cr_den) {
  const double margin = esn0_db - qef_threshold_db(cr_num, cr_den);
  return std::min(1.0, std::pow(10.0, -7.0 - 4.0 * margin));
}

double master_clock_hz(const uint8_t* regs) {
  const int rcr = regs[0x01], mcr = regs[0x02];
  if (mcr & 0x80) return 0.0;          // STDBY
  if (rcr & 0x20) return xtal_hz;      // DIRCLK
  constexpr std::array<int, 8> pdiv{4, 6, 8, 12, 16, 24, 32, 48};
  const int m = rcr & 0x1F, k = (rcr >> 6) & 3;
  return (m + 1) * 4.0 * xtal_hz / (k + 1) / pdiv[mcr & 7];
}

}  // namespace signal

namespace {

using namespace signal;

constexpr double two20 = 1048576.0;
constexpr int block_bytes = 204;

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

double unit(uint64_t h) { return (static_cast<double>(h >> 11) + 0.5) / 9007199254740992.0; }

// What a carrier, the tuner and the registers make of each other at one moment.
struct View {
  const Transponder* tp = nullptr;
  int index = -1;
  double offset_hz = 0;  // carrier minus oscillator
  double mclk = 0;
  uint32_t sfr_word = 0;
  bool tuner_locked = false;
  bool rate_ok = false;    // the carrier is found
  bool timing_ok = false;  // ... and the timing loop can lock
};

class Signal final : public SignalModel {
 public:
  Signal(std::vector<Transponder> carriers, uint32_t seed, bool reuse)
      : carriers_(std::move(carriers)), seed_(seed), reuse_allowed_(reuse) {}

  // The demodulator asks before every byte it serves, mostly several times
  // in the same millisecond with nothing changed in between: then the bytes
  // the last refresh wrote are written again.
  void refresh(uint64_t now, std::array<uint8_t, 0x3C>& regs, const Tuner* tuner) override {
    const Inputs in = inputs(now, regs, tuner);
    if (reuse_allowed_ && reusable(now, in)) {
      reuse_.put(regs);
      regs[0x0A] = static_cast<uint8_t>((regs[0x0A] & 0x7F) | (inport_ ? 0x80 : 0));
      last_refresh_ = now;
      return;
    }
    work_out(now, regs, tuner);
    reuse_.valid = true;
    reuse_.in = in;
    reuse_.stage = stage(now);
    reuse_.period = reuse_.counting ? period_at(now, reuse_.period_us) : 0;
    reuse_.take(regs, acquiring_);
  }

  void restart(uint64_t now) override {
    restart_at_ = now;
    ++restarts_;
    acquiring_ = false;
  }

  void set_carrier(bool on) override { carrier_on_ = on; }
  void set_inport(int bit) override { inport_ = bit ? 1 : 0; }
  bool set_esn0(double lo_hz, double db) override {
    const std::size_t i = nearest_to(lo_hz);
    if (i == carriers_.size()) return false;
    Transponder* nearest = &carriers_[i];
    if (std::isnan(nearest->level)) nearest->level = nearest->esn0_db;  // the carrier's power stays
    nearest->esn0_db = db;
    ++esn0_changes_;
    return true;
  }
  bool set_msps(double lo_hz, double msps) override {
    const std::size_t i = nearest_to(lo_hz);
    if (i == carriers_.size()) return false;
    carriers_[i].msps = msps;
    ++esn0_changes_;  // the carrier changed: nothing read before holds
    levels_.valid = false;  // the power in the demodulator's filter follows the carrier's width
    return true;
  }
  bool set_level(double lo_hz, double dbm) override {
    const std::size_t i = nearest_to(lo_hz);
    if (i == carriers_.size()) return false;
    Transponder& c = carriers_[i];
    c.level = power::level_for_input_dbm(dbm, c.msps);
    levels_.valid = false;  // the AGCs see the new power
    ++esn0_changes_;
    return true;
  }
  double esn0_at(double lo_hz) const override {
    const std::size_t i = nearest_to(lo_hz);
    return i < carriers_.size() ? carriers_[i].esn0_db : std::numeric_limits<double>::quiet_NaN();
  }
  double level_dbm_at(double lo_hz) const override {
    const std::size_t i = nearest_to(lo_hz);
    return i < carriers_.size() ? power::input_dbm(carriers_[i]) : std::numeric_limits<double>::quiet_NaN();
  }

 private:
  // The carrier within the capture window of the oscillator at lo_hz, the nearest
  // (the one `sim esn0` and `sim level` change). Its index, carriers_.size() for none.
  std::size_t nearest_to(double lo_hz) const {
    std::size_t nearest = carriers_.size();
    double best = capture_hz;
    for (std::size_t i = 0; i < carriers_.size(); ++i) {
      const double off = std::abs(carriers_[i].mhz * 1e6 - lo_hz);
      if (off <= best) {
        best = off;
        nearest = i;
      }
    }
    return nearest;
  }

  // Everything a refresh reads besides the clock's finer digits and its own
  // state: the millisecond (the noise), the tuner, the register bytes of the
  // clock, the symbol rate, the puncture rates and the error counter, and
  // what the key script changed.
  struct Inputs {
    uint64_t bucket = 0;
    const Tuner* tuner = nullptr;
    double lo_hz = 0;
    uint64_t programmed_at = 0;
    bool tuner_locked = false;
    std::array<uint8_t, 9> regs{};
    bool carrier_on = false;
    uint32_t restarts = 0;
    uint32_t esn0_changes = 0;
    bool operator==(const Inputs&) const = default;
  };
  Inputs inputs(uint64_t now, const std::array<uint8_t, 0x3C>& regs, const Tuner* tuner) const {
    Inputs in;
    in.bucket = now / 1000;
    in.tuner = tuner;
    if (tuner) {
      in.lo_hz = tuner->lo_hz();
      in.programmed_at = tuner->programmed_at_us();
      in.tuner_locked = tuner->locked(now);
    }
    in.regs = {regs[0x01], regs[0x02], regs[0x1F], regs[0x20], regs[0x21], regs[0x31], regs[0x34], regs[0x0E], regs[0x13]};
    in.carrier_on = carrier_on_;
    in.restarts = restarts_;
    in.esn0_changes = esn0_changes_;
    return in;
  }

  // With the inputs of the last refresh the acquisition stands where that
  // refresh left it (restart() counts in the inputs), so what it wrote still
  // holds unless a status delay or a counting period ran out since.
  bool reusable(uint64_t now, const Inputs& in) const {
    if (!reuse_.valid || !(in == reuse_.in) || stage(now) != reuse_.stage) return false;
    return !reuse_.counting || period_at(now, reuse_.period_us) == reuse_.period;
  }

  // How far the acquisition has come: -1 none, then one step for each
  // status delay passed (carrier, puncture rate, Viterbi lock).
  int stage(uint64_t now) const {
    if (!acquiring_) return -1;
    const uint64_t since = since_start(now);
    if (!acq_drawn_ || acq_fails_) return since >= carrier_delay_us ? 1 : 0;
    return (since >= carrier_delay_us ? 1 : 0) + (since >= prf_delay_us + acq_extra_us_ ? 1 : 0) +
           (since >= lock_delay_us + acq_extra_us_ ? 1 : 0);
  }

  // The Viterbi search's own time, drawn once an acquisition has a carrier
  // it can decode (signal.h: acquisition_scale_us): the puncture rate and
  // the lock come that much after their fixed delays, or never.
  void draw_acquisition(const Transponder& tp, double offset_hz) {
    const RateInfo* r = rate_of(tp.cr_num, tp.cr_den);
    acq_drawn_ = true;
    acq_extra_us_ = 0;
    acq_fails_ = false;
    if (!r) return;
    const double over = std::max(0.0, tp.esn0_db - lock_db(*r, tp));
    if (over >= acquisition_sure_db) return;
    const double f = std::abs(offset_hz) / capture_hz;
    const double mean_us =
        acquisition_scale_us * std::pow(10.0, -over / acquisition_decade_db) * (1.0 + acquisition_offset_gain * f * f);
    const uint64_t h = mix(mix(seed_ ^ 0x5EA7C4ULL) ^ mix(generation_));
    acq_extra_us_ = static_cast<uint64_t>(std::llround(-mean_us * std::log(unit(h))));
    acq_fails_ = unit(mix(h)) < std::exp(-over / acquisition_fail_db);
  }
  uint64_t since_start(uint64_t now) const { return now - std::min(now, acq_start_); }

  // The bytes a refresh writes besides DISQ_STAT's INPORT bit; the
  // derotator, the timing loop and their neighbours only while acquiring.
  static constexpr std::array<uint8_t, 8> kAlways{0x16, 0x18, 0x19, 0x1B, 0x1D, 0x1E, 0x24, 0x25};
  static constexpr std::array<uint8_t, 3> kAcquiring{0x1A, 0x22, 0x23};
  struct Reuse {
    bool valid = false;
    Inputs in;
    int stage = 0;
    bool counting = false;  // ERRCNT follows the counting periods (locked)
    double period_us = 0;
    uint64_t period = 0;
    bool acquiring = false;
    std::array<uint8_t, kAlways.size()> always{};
    std::array<uint8_t, kAcquiring.size()> acquiring_bytes{};

    void take(const std::array<uint8_t, 0x3C>& regs, bool acq) {
      acquiring = acq;
      for (std::size_t i = 0; i < kAlways.size(); ++i) always[i] = regs[kAlways[i]];
      if (acq)
        for (std::size_t i = 0; i < kAcquiring.size(); ++i) acquiring_bytes[i] = regs[kAcquiring[i]];
    }
    void put(std::array<uint8_t, 0x3C>& regs) const {
      for (std::size_t i = 0; i < kAlways.size(); ++i) regs[kAlways[i]] = always[i];
      if (acquiring)
        for (std::size_t i = 0; i < kAcquiring.size(); ++i) regs[kAcquiring[i]] = acquiring_bytes[i];
    }
  };

  void work_out(uint64_t now, std::array<uint8_t, 0x3C>& regs, const Tuner* tuner) {
    const View v = look(now, regs, tuner);
    const bool acquiring = v.tp && v.tuner_locked && v.mclk > 0 && v.rate_ok && carrier_on_;
    const Key key{v.index, tuner ? tuner->programmed_at_us() : 0, restarts_, v.sfr_word, v.mclk};
    if (!acquiring) {
      acquiring_ = false;
    } else if (!acquiring_ || !(key == key_)) {
      acquiring_ = true;
      key_ = key;
      acq_start_ = start_estimate(now, tuner);
      ++generation_;
      acq_drawn_ = false;
    }
    if (acquiring_ && !acq_drawn_) {
      const RateInfo* r = rate_of(v.tp->cr_num, v.tp->cr_den);
      if (!r || v.tp->esn0_db >= lock_db(*r, *v.tp)) draw_acquisition(*v.tp, v.offset_hz);
    }
    last_refresh_ = now;

    const uint64_t since = acquiring_ ? since_start(now) : 0;
    const bool cf = acquiring_ && since >= carrier_delay_us;
    const RateInfo* rate = cf ? rate_of(v.tp->cr_num, v.tp->cr_den) : nullptr;
    const bool decodable =
        rate && v.timing_ok && ((regs[0x31] >> rate->pr_bit) & 1) && v.tp->esn0_db >= lock_db(*rate, *v.tp);
    const bool searched = acq_drawn_ && !acq_fails_;
    const bool prf = decodable && searched && since >= prf_delay_us + acq_extra_us_;
    const bool lk = decodable && searched && since >= lock_delay_us + acq_extra_us_;

    regs[0x1B] = static_cast<uint8_t>((cf ? 0x80 : 0) | (prf ? 0x10 : 0) | (lk ? 0x08 : 0) |
                                      (prf ? rate->cpr : 0));
    regs[0x0A] = static_cast<uint8_t>((regs[0x0A] & 0x7F) | (inport_ ? 0x80 : 0));

    // Noise changes once a millisecond and only ever moves the low byte of a
    // two-byte value: the demodulator serves a read byte by byte, and a high
    // byte from one moment with a low byte from the next would be a reading
    // no receiver gives.
    const uint64_t bucket = now / 1000;
    // The AGCs follow the power the tuner passes (sim/power.h).
    const bool tuned = tuner && v.tuner_locked;
    const Levels& levels = levels_for(tuned, tuned ? tuner->lo_hz() : 0, v.sfr_word * v.mclk / two20);
    const int agc1 = levels.agc1;
    const double agc2 = levels.agc2;
    const int agc1_noisy = agc1 == 127 ? 127 : static_cast<int>(std::lround(agc1 + 1.5 * gauss(bucket, 0)));
    put8(regs, 0x16, static_cast<uint8_t>(static_cast<int8_t>(std::clamp(agc1_noisy, -128, 127))));
    put16(regs, 0x18, jitter(static_cast<uint16_t>(std::lround(agc2)), 0.004 * agc2 * gauss(bucket, 1)));

    // Once the search has the carrier in range, the derotator and the timing
    // loop follow it; the status bits above say when that becomes usable.
    if (acquiring_) {
      const double snr = v.tp->esn0_db + 0.15 * gauss(bucket, 2);
      const uint16_t nir = nir_for(v.tp->esn0_db);
      put16(regs, 0x24, jitter(nir, nir_for(snr) - static_cast<double>(nir)));
      const long word = std::clamp(std::lround(v.offset_hz * 65536.0 / v.mclk), -32768L, 32767L);
      put16(regs, 0x22, jitter(static_cast<uint16_t>(word & 0xFFFF), 2000.0 * 65536.0 / v.mclk * gauss(bucket, 3)));
      const double programmed = v.sfr_word * v.mclk / two20;
      const double t = (v.tp->msps * 1e6 - programmed) * two20 / (2.0 * programmed);
      regs[0x1A] = static_cast<uint8_t>(std::clamp(std::lround(t), 0L, 255L));
    } else {
      put16(regs, 0x24, nir_for(-1.0));  // noise alone
    }

    // Locked, ERRCNT changes with the counting period: a reuse must tell a new one.
    reuse_.counting = lk;
    reuse_.period_us = lk ? period_us(regs[0x34], *v.tp) : 0;
    put16(regs, 0x1D, error_count(now, regs[0x34], v, lk, rate));
  }

  struct Key {
    int index;
    uint64_t programmed_at;
    uint32_t restarts;
    uint32_t sfr_word;
    double mclk;
    bool operator==(const Key&) const = default;
  };

  // The AGC levels before the noise: the power the tuner passes depends only
  // on what is on the air, the oscillator and the symbol rate programmed, so
  // it is worked out again only when one of those changes (a tuning, a
  // register write), not on every read of the registers.
  struct Levels {
    bool valid = false;
    bool on = false, tuned = false;
    double lo_hz = 0, rs_hz = 0;
    int agc1 = 0;
    double agc2 = 0;
  };
  const Levels& levels_for(bool tuned, double lo_hz, double rs_hz) {
    Levels& l = levels_;
    if (l.valid && l.on == carrier_on_ && l.tuned == tuned && l.lo_hz == lo_hz && (!tuned || l.rs_hz == rs_hz))
      return l;
    static const std::vector<Transponder> none;
    const auto& on_air = carrier_on_ ? carriers_ : none;
    l = Levels{true, carrier_on_, tuned, lo_hz, rs_hz, power::agc1i(on_air, lo_hz, tuned),
               tuned ? power::agc2i(on_air, lo_hz, rs_hz) : 50000};
    return l;
  }

  View look(uint64_t now, const std::array<uint8_t, 0x3C>& regs, const Tuner* tuner) const {
    View v;
    v.mclk = master_clock_hz(regs.data());
    v.sfr_word = (uint32_t{regs[0x1F]} << 12) | (uint32_t{regs[0x20]} << 4) | (regs[0x21] >> 4);
    if (!tuner || tuner->lo_hz() <= 0) return v;
    v.tuner_locked = tuner->locked(now);
    const double lo = tuner->lo_hz();
    // In standby nothing is acquired: any carrier in the old reach will do.
    double best = v.mclk > 0 ? carrier_capture_hz(v.sfr_word * v.mclk / two20, regs[0x13]) : capture_hz;
    for (size_t i = 0; i < carriers_.size(); ++i) {
      const double off = carriers_[i].mhz * 1e6 - lo;
      if (std::abs(off) <= best) {
        best = std::abs(off);
        v.tp = &carriers_[i];
        v.index = static_cast<int>(i);
        v.offset_hz = off;
      }
    }
    if (v.tp && v.mclk > 0) {
      const double programmed = v.sfr_word * v.mclk / two20;
      const double wanted = v.tp->msps * 1e6;
      v.rate_ok = std::abs(programmed - wanted) <= symbol_rate_tolerance * wanted;
      v.timing_ok = std::abs(programmed - wanted) <= timing_tolerance(regs[0x0E]) * wanted;
    }
    return v;
  }

  // The conditions changed since the last look, so they began to hold no
  // earlier than that look, the programming or the reset; the tuner's lock
  // may have come later still.
  uint64_t start_estimate(uint64_t now, const Tuner* tuner) const {
    uint64_t lo = std::max({last_refresh_, tuner->programmed_at_us(), restart_at_});
    if (lo >= now || tuner->locked(lo)) return std::min(lo, now);
    uint64_t hi = now;  // locked at hi, not at lo
    while (hi - lo > 1) {
      const uint64_t mid = lo + (hi - lo) / 2;
      (tuner->locked(mid) ? hi : lo) = mid;
    }
    return hi;
  }

  // The noise of one millisecond, drawn once for all the bytes read in it.
  double gauss(uint64_t bucket, int channel) const {
    auto& memo = gauss_memo_[static_cast<std::size_t>(channel) % gauss_memo_.size()];
    if (memo.valid && memo.bucket == bucket && memo.channel == channel) return memo.value;
    const uint64_t h = mix(mix(seed_) ^ mix(bucket * 8 + static_cast<uint64_t>(channel)));
    const double u1 = unit(h), u2 = unit(mix(h));
    memo = {true, bucket, channel, std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2)};
    return memo.value;
  }

  // The noise indicator value whose SNR estimate (logarithmic up to 8000,
  // linear above) is the given Es/N0.
  static uint16_t nir_for(double snr_db) {
    double n = std::exp((97.621 - snr_db) / 10.284);
    if (n > 8000.0) n = (19.02 - snr_db) / 0.0017;
    return static_cast<uint16_t>(std::clamp(std::lround(n), 1L, 65535L));
  }

  // ERRCNT shows the count of the last completed counting period: bit errors
  // (sources 0 and 1: QPSK and Viterbi-input bits), Viterbi byte errors
  // (source 2) or uncorrectable blocks (source 3). A period's count depends
  // only on the seed, the acquisition and the period, however often it is read.
  uint16_t error_count(uint64_t now, uint8_t errcont, const View& v, bool lk, const RateInfo* rate) const {
    const int src = (errcont >> 4) & 3;
    const double bytes = std::ldexp(1.0, 2 * (errcont & 3) + 12);
    const double blocks = std::floor(bytes / block_bytes);
    double mean;
    if (!lk) {
      // Nothing decodes: every other bit, byte and every block is wrong.
      mean = src == 3 ? blocks : (src == 2 ? bytes : bytes * 8) / 2;
      return static_cast<uint16_t>(std::min(mean, 65535.0));
    }
    mean = locked_mean(errcont, src, bytes, blocks, *v.tp, *rate);
    const uint64_t period = period_at(now, period_us(errcont, *v.tp));
    if (period == 0 || mean <= 0) return 0;
    // One draw per counting period: every read of the same period (the same
    // seed for the generator, the same mean) gets the count drawn first.
    const CountKey key{generation_, period, errcont, mean};
    if (count_memo_valid_ && key == count_key_) return count_memo_;
    LazyMt64 rng(mix(mix(seed_ ^ (uint64_t{generation_} << 32)) ^ mix(period) ^ errcont));
    std::poisson_distribution<long> draw(mean);
    count_memo_ = static_cast<uint16_t>(std::min(draw(rng), 65535L));
    count_key_ = key;
    count_memo_valid_ = true;
    return count_memo_;
  }

  // The length of a counting period of a locked carrier, and the period the
  // clock is in, counted from the lock.
  static double period_us(uint8_t errcont, const Transponder& tp) {
    const double bytes = std::ldexp(1.0, 2 * (errcont & 3) + 12);
    const double bit_rate = 2.0 * tp.msps * 1e6 * tp.cr_num / tp.cr_den;
    return bytes * 8 / bit_rate * 1e6;
  }
  uint64_t period_at(uint64_t now, double period_us) const {
    const uint64_t locked_at = acq_start_ + lock_delay_us + acq_extra_us_;
    return static_cast<uint64_t>((now - std::min(now, locked_at)) / period_us);
  }

  // The mean count of a locked counting period. It depends only on the
  // carrier and the counter's set-up, so it is worked out again only when
  // either changes, not on every read.
  double locked_mean(uint8_t errcont, int src, double bytes, double blocks, const Transponder& tp,
                     const RateInfo& /*rate*/) const {
    MeanMemo& m = mean_memo_;
    if (m.valid && m.errcont == errcont && m.tp == &tp && m.esn0_db == tp.esn0_db && m.cr_num == tp.cr_num &&
        m.cr_den == tp.cr_den)
      return m.mean;
    const double esn0 = tp.esn0_db;
    double mean;
    switch (src) {
      case 0:
      case 1: mean = channel_ber(esn0) * bytes * 8; break;
      // The decoder's errors come one to a byte at these rates: a wrong
      // byte is a wrong bit, so the count over the period's bits is the
      // post-Viterbi bit-error rate.
      case 2: mean = post_viterbi_ber(esn0, tp.cr_num, tp.cr_den) * bytes * 8; break;
      default: mean = block_error_rate(esn0, tp.cr_num, tp.cr_den) * blocks; break;
    }
    m = MeanMemo{true, errcont, &tp, esn0, tp.cr_num, tp.cr_den, mean};
    return mean;
  }

  // w moved by the noise n, within the 256 values that share its high byte.
  static uint16_t jitter(uint16_t w, double n) {
    const long base = w & 0xFF00;
    return static_cast<uint16_t>(std::clamp(w + std::lround(n), base, base + 0xFF));
  }

  static void put8(std::array<uint8_t, 0x3C>& regs, int at, uint8_t v) { regs[at] = v; }
  static void put16(std::array<uint8_t, 0x3C>& regs, int at, uint16_t v) {
    regs[at] = static_cast<uint8_t>(v >> 8);
    regs[at + 1] = static_cast<uint8_t>(v & 0xFF);
  }

  std::vector<Transponder> carriers_;
  uint32_t seed_;
  bool reuse_allowed_;
  uint32_t esn0_changes_ = 0;
  Reuse reuse_;
  bool carrier_on_ = true;
  int inport_ = 0;
  uint64_t restart_at_ = 0;
  uint32_t restarts_ = 0;
  uint64_t last_refresh_ = 0;
  bool acquiring_ = false;
  Key key_{};
  uint64_t acq_start_ = 0;
  uint32_t generation_ = 0;
  bool acq_drawn_ = false;   // the search's time drawn for this acquisition
  bool acq_fails_ = false;   // ... and it never locks
  uint64_t acq_extra_us_ = 0;
  Levels levels_;

  // Noise already drawn (the draws depend only on these keys).
  struct GaussMemo {
    bool valid;
    uint64_t bucket;
    int channel;
    double value;
  };
  mutable std::array<GaussMemo, 4> gauss_memo_{};
  struct CountKey {
    uint32_t generation;
    uint64_t period;
    uint8_t errcont;
    double mean;
    bool operator==(const CountKey&) const = default;
  };
  struct MeanMemo {
    bool valid = false;
    uint8_t errcont = 0;
    const Transponder* tp = nullptr;
    double esn0_db = 0;
    int cr_num = 0, cr_den = 0;
    double mean = 0;
  };
  mutable MeanMemo mean_memo_;
  mutable CountKey count_key_{};
  mutable uint16_t count_memo_ = 0;
  mutable bool count_memo_valid_ = false;
};

}  // namespace

std::unique_ptr<SignalModel> make_signal(std::vector<Transponder> carriers, uint32_t seed) {
  return std::make_unique<Signal>(std::move(carriers), seed, true);
}

std::unique_ptr<SignalModel> signal::make_signal_from_scratch(std::vector<Transponder> carriers, uint32_t seed) {
  return std::make_unique<Signal>(std::move(carriers), seed, false);
}

}  // namespace sim
