// The lazily computed generator gives the standard engine's numbers, in
// every part of the state it twists, and the same Poisson draws through it.
#include "sim/mt64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

TEST(LazyMt64, GivesTheStandardSequenceAcrossTheStateAndBeyond) {
  for (const uint64_t seed : {0ULL, 1ULL, 5489ULL, 0x9E3779B97F4A7C15ULL, ~0ULL}) {
    std::mt19937_64 want(seed);
    sim::LazyMt64 got(seed);
    // 312 words a block: the first half, the second half, the last word, the next block.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got(), want()) << "seed " << seed << ", number " << i;
  }
}

TEST(LazyMt64, PoissonDrawsMatchTheStandardEngine) {
  // Small means take the product method, large ones the rejection method.
  for (const double mean : {0.3, 4.0, 11.9, 12.5, 300.0, 40000.0}) {
    for (uint64_t seed = 1; seed <= 200; ++seed) {
      std::mt19937_64 want_rng(seed);
      sim::LazyMt64 got_rng(seed);
      std::poisson_distribution<long> want(mean), got(mean);
      ASSERT_EQ(got(got_rng), want(want_rng)) << "mean " << mean << ", seed " << seed;
    }
  }
}

}  // namespace
