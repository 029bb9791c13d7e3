// A fixed scripted session against its recorded bus trace and VCD: speed work
// on the clock, the bus and the signal model must not move a single edge.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_binary.h"

namespace {

// Runs a recorded key script headless with a fixed simulator seed and holds the bus trace and the
// VCD against the fixtures. The fixture class does the run afresh for each test, in a temporary
// folder. The trace is compared in full, the VCD only by its size and a hash.
const std::string kFixtures = std::string(DMT_SOURCE_DIR) + "/tests/e2e/fixtures/";

// The bytes must be taken as unsigned: a sign-extended one would flip the upper bits of the hash.
// The product wraps at 64 bits.
uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

// The first line where two texts part, for a readable failure.
std::string first_difference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int n = 1;; ++n) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return "no line differs (line ends or the last newline do)";
    // Comparing the flags too catches a text that ends early where the other has an empty line.
    if (la != lb || more_a != more_b)
      return "line " + std::to_string(n) + ": want \"" + (more_a ? la : "<end>") + "\", got \"" +
             (more_b ? lb : "<end>") + "\"";
  }
}

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The size is read as decimal, the hash after it as hex.
    std::ifstream(kFixtures + "session.vcd.fnv") >> vcd_size_ >> std::hex >> vcd_hash_;
    ASSERT_GT(vcd_size_, 0u) << "session.vcd.fnv unreadable";
    const std::string keys = slurp(kFixtures + "session.keys");
    ASSERT_FALSE(keys.empty());
    std::ofstream(dir_.file("session.keys")) << keys;
    result_ = run_dmt31k({"--headless", "--keys=session.keys", "--sim-seed=7", "--trace=trace.txt",
                          "--vcd=bus.vcd"},
                         dir_.path);
  }

  TempDir dir_;
  RunResult result_;
  std::size_t vcd_size_ = 0;
  uint64_t vcd_hash_ = 0;
};

TEST_F(Replay, TraceIsByteForByteTheRecordedOne) {
  ASSERT_EQ(result_.status, 0) << result_.err;
  const std::string want = slurp(kFixtures + "session.trace");
  const std::string got = slurp(dir_.file("trace.txt"));
  ASSERT_FALSE(want.empty());
  // EXPECT_TRUE and not EXPECT_EQ, so a failure prints one line instead of two whole traces.
  EXPECT_TRUE(got == want) << first_difference(want, got);
}

TEST_F(Replay, VcdIsByteForByteTheRecordedOne) {
  ASSERT_EQ(result_.status, 0) << result_.err;
  const std::string got = slurp(dir_.file("bus.vcd"));
  EXPECT_EQ(got.size(), vcd_size_);
  EXPECT_EQ(fnv1a(got), vcd_hash_) << std::hex << "hash of the VCD written: " << fnv1a(got);
}

}  // namespace
