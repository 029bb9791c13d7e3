// Link availability over a measurement, from its monitoring passes: the
// time with frame lock against the time measured, the outages (runs of
// passes without lock), the errored seconds (a second with an uncorrectable
// block or a pass without frame lock) and the severely errored seconds (no
// lock in the second at all, or its post-Viterbi bit-error rate above 1e-3). Seconds are
// counted from the first pass; the time between two passes belongs to the
// later one.
#pragma once
#include <cstdint>
#include <string>

namespace merit {

inline constexpr double kSevereBer = 1e-3;

class Availability {
 public:
  // Whether the BER of the passes is the rate after the Viterbi decoder, the
  // rate a severely errored second is judged by; before the decoder (the
  // error counter's usual source) only a second without lock is severe.
  void set_ber_after_decoder(bool after) { ber_after_decoder_ = after; }

  // One pass at clock time t_s: frame lock, its BER and its uncorrectable
  // blocks (NaN where the boards show neither).
  void pass(double t_s, bool locked, double ber, double uncor);

  double measured_s() const { return passes_ ? last_t_ - first_t_ : 0; }
  double locked_s() const { return locked_s_; }
  int outages() const { return outages_; }
  double outage_total_s() const { return outage_total_s_; }
  double outage_longest_s() const { return outage_longest_s_; }
  long errored_seconds() const { return errored_ + (second_errored() ? 1 : 0); }
  long severely_errored_seconds() const { return severe_ + (second_severe() ? 1 : 0); }

  // {"locked_ratio": ..., "outages": {"count": N, "total_s": S, "longest_s": S},
  //  "errored_seconds": N, "severely_errored_seconds": N}; null without passes.
  std::string json() const;

 private:
  bool second_errored() const { return in_second_ && (sec_unlocked_ || sec_uncor_); }
  bool second_severe() const {
    return in_second_ &&
           (!sec_any_lock_ || (ber_after_decoder_ && sec_ber_n_ > 0 && sec_ber_sum_ / sec_ber_n_ > kSevereBer));
  }
  void close_second();

  bool ber_after_decoder_ = false;
  long passes_ = 0;
  double first_t_ = 0, last_t_ = 0;
  double locked_s_ = 0;
  bool in_outage_ = false;
  int outages_ = 0;
  double outage_now_s_ = 0, outage_total_s_ = 0, outage_longest_s_ = 0;
  // The second the last pass fell in, and what it saw so far.
  bool in_second_ = false;
  int64_t second_ = 0;
  bool sec_unlocked_ = false, sec_uncor_ = false, sec_any_lock_ = false;
  double sec_ber_sum_ = 0;
  long sec_ber_n_ = 0;
  long errored_ = 0, severe_ = 0;
};

}  // namespace merit
