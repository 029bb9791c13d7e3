/*
 * Accumulates lock time, outages and errored seconds from a stream of passes and renders them as
 * JSON. Each pass() credits the span since the previous one to its own lock state, then closes the
 * running second if the pass falls in a later one. The stored counts of seconds therefore cover
 * closed ones, and the getters add the open one on the fly.
 */
#include "merit/availability.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace merit {
namespace {

std::string number(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

void Availability::close_second() {
  errored_ += second_errored() ? 1 : 0;
  severe_ += second_severe() ? 1 : 0;
  in_second_ = false;
  sec_unlocked_ = sec_uncor_ = sec_any_lock_ = false;
  sec_ber_sum_ = 0;
  sec_ber_n_ = 0;
}

void Availability::pass(double t_s, bool locked, double ber, double uncor) {
  if (passes_ == 0) first_t_ = last_t_ = t_s;
  // A clock that steps back gives a span of 0, and last_t_ stays put.
  const double span = std::max(0.0, t_s - last_t_);
  last_t_ = std::max(last_t_, t_s);
  ++passes_;
  if (locked) {
    locked_s_ += span;
    in_outage_ = false;
  } else {
    if (!in_outage_) {
      in_outage_ = true;
      ++outages_;
      outage_now_s_ = 0;
    }
    outage_now_s_ += span;
    outage_total_s_ += span;
    outage_longest_s_ = std::max(outage_longest_s_, outage_now_s_);
  }
  const auto second = static_cast<int64_t>(std::floor(last_t_ - first_t_));
  if (in_second_ && second != second_) close_second();
  in_second_ = true;
  second_ = second;
  if (locked) sec_any_lock_ = true;
  else sec_unlocked_ = true;
  // NaN compares false here, so a missing block count marks nothing.
  if (uncor > 0) sec_uncor_ = true;
  if (!std::isnan(ber)) {
    sec_ber_sum_ += ber;
    ++sec_ber_n_;
  }
}

std::string Availability::json() const {
  if (passes_ == 0) return "null";
  const double measured = measured_s();
  // With no time measured, as after a single pass, the ratio is 1 if the last pass had lock, else
  // 0.
  const double ratio = measured > 0 ? locked_s_ / measured : (in_outage_ ? 0.0 : 1.0);
  return "{\"locked_ratio\": " + number(ratio) + ", \"outages\": {\"count\": " + std::to_string(outages_) +
         ", \"total_s\": " + number(outage_total_s_) + ", \"longest_s\": " + number(outage_longest_s_) +
         "}, \"errored_seconds\": " + std::to_string(errored_seconds()) +
         ", \"severely_errored_seconds\": " + std::to_string(severely_errored_seconds()) + "}";
}

}  // namespace merit
