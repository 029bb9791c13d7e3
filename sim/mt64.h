// The 64-bit Mersenne Twister (the sequence std::mt19937_64 gives for a seed),
// computed lazily: a fresh generator of which only a few numbers are drawn
// costs those few, not the seeding and twisting of all 312 state words.
// The noise of the signal model seeds one per counting period.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <random>

namespace sim {

class LazyMt64 {
 public:
  using result_type = uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }

  explicit LazyMt64(result_type seed) : seed_(seed) { old_[0] = seed; }

  result_type operator()() {
    if (next_ >= kN) return beyond_first_block();
    const std::size_t k = next_++;
    // Twisting word k needs the seeded words k, k + 1 and k + 156 (or a word
    // already twisted), so the seeding only runs as far as the draws reach.
    seed_up_to(k < kN - kM ? k + kM : kN - 1);
    const uint64_t low_from = k + 1 < kN ? old_[k + 1] : new_[0];
    const uint64_t y = (old_[k] & kUpper) | (low_from & kLower);
    const uint64_t base = k < kN - kM ? old_[k + kM] : new_[k + kM - kN];
    new_[k] = base ^ (y >> 1) ^ ((y & 1) ? kA : 0);
    return temper(new_[k]);
  }

 private:
  static constexpr std::size_t kN = 312, kM = 156;
  static constexpr uint64_t kA = 0xB5026F5AA96619E9ULL;
  static constexpr uint64_t kUpper = ~uint64_t{0} << 31, kLower = ~kUpper;

  static uint64_t temper(uint64_t z) {
    z ^= (z >> 29) & 0x5555555555555555ULL;
    z ^= (z << 17) & 0x71D67FFFEDA60000ULL;
    z ^= (z << 37) & 0xFFF7EEE000000000ULL;
    return z ^ (z >> 43);
  }

  void seed_up_to(std::size_t i) {
    for (; seeded_ <= i; ++seeded_) {
      const uint64_t p = old_[seeded_ - 1];
      old_[seeded_] = 6364136223846793005ULL * (p ^ (p >> 62)) + seeded_;
    }
  }

  // Past the first 312 numbers (a long Poisson draw): the standard engine,
  // brought to the same point.
  result_type beyond_first_block() {
    if (!rest_) {
      rest_.emplace(seed_);
      rest_->discard(next_);
    }
    return (*rest_)();
  }

  result_type seed_;
  std::array<uint64_t, kN> old_;  // filled as far as seeded_, twisted as far as next_
  std::array<uint64_t, kN> new_;
  std::size_t seeded_ = 1;
  std::size_t next_ = 0;
  std::optional<std::mt19937_64> rest_;
};

}  // namespace sim
