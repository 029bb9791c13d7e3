// --threshold as a user runs it: the five code rates on the simulated module
// against the standard's figures, the points and the picture, the failures
// that write nothing; and the external channel end to end, the search driving
// a stand-in generator on loopback that forwards each change to the module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/threshold.h"
#include "globals/lifetime.h"
#include "merit/figures.h"
#include "merit/threshold.h"
#include "platform/runtime/clock.h"
#include "sim/signal.h"
#include "support/run_binary.h"
#include "support/sim_bench.h"
#include "support/standin_generator.h"
#include "tuner/paths.h"
#include "tuner/sp5659.h"

namespace {

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string c; std::getline(s, c, ',');) out.push_back(c);
  return out;
}

// One carrier of each code rate, each well above its threshold.
const char* const kFiveRates =
    "--sim-carriers=1000.2:27.5:1/2:9;1500.3:21.096:2/3:9;1750:5:3/4:10;2000.1:21.096:5/6:11;1200:10:7/8:12";
const char* const kFiveCarriers = "--threshold=1000.2:27.5,1500.3:21.096,1750:5,2000.1:21.096,1200:10";

TEST(Threshold, EachCodeRateLandsOnTheStandardsFigureWithItsPointsAndPicture) {
  TempDir dir;
  for (const char* seed : {"--sim-seed=11", "--sim-seed=4242"}) {
    SCOPED_TRACE(seed);
    const auto r = run_dmt31k({kFiveCarriers, kFiveRates, seed, "--clock=virtual", "--points=p.csv", "--png=t.png"},
                              dir.path, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 6u) << r.out;
    EXPECT_EQ(rows[0], app::kThresholdHeader);
    std::map<std::string, double> found;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const auto c = cells(rows[i]);
      ASSERT_EQ(c.size(), 8u) << rows[i];
      const auto rate = merit::parse_code_rate(c[2]);
      const double threshold = std::stod(c[3]), loss = std::stod(c[6]);
      EXPECT_NEAR(threshold, merit::qef_esn0_db(rate), 0.2) << rows[i];
      EXPECT_NEAR(loss, 0.0, 0.2) << rows[i];
      EXPECT_NEAR(std::stod(c[4]), merit::qef_ebn0_db(rate) + loss, 0.011) << "Eb/N0: " << rows[i];
      EXPECT_NEAR(std::stod(c[5]), merit::qef_esn0_db(rate), 0.005) << rows[i];
      found[c[0]] = threshold;
    }
    EXPECT_EQ(found.size(), 5u);

    // Every point says whether it is a count or a bound; the threshold is a
    // point that meets the QEF rate, the grid step below it one that does not.
    const auto points = lines_of(slurp(dir.file("p.csv")));
    ASSERT_GT(points.size(), 20u);
    EXPECT_EQ(points[0], app::kPointsHeader);
    std::map<std::string, std::map<std::string, bool>> meets;  // carrier, Es/N0 text
    for (std::size_t i = 1; i < points.size(); ++i) {
      const auto c = cells(points[i]);
      ASSERT_EQ(c.size(), 8u) << points[i];
      const long errors = std::stol(c[3]);
      const double bits = std::stod(c[4]), ber = std::stod(c[5]);
      EXPECT_EQ(c[6] == "1", errors < merit::kEnoughErrors) << points[i];
      EXPECT_TRUE(errors >= merit::kEnoughErrors || bits >= 1e8) << "counted too briefly: " << points[i];
      const double want = c[6] == "1" ? merit::ber_upper_bound(errors, bits) : errors / bits;
      EXPECT_NEAR(ber / want, 1.0, 1e-3) << points[i];
      meets[c[0]][c[2]] = ber <= merit::kQefBer;
    }
    for (const auto& [mhz, threshold] : found) {
      char at[16], below[16];
      std::snprintf(at, sizeof at, "%.2f", threshold);
      std::snprintf(below, sizeof below, "%.2f", threshold - 0.05);
      ASSERT_TRUE(meets[mhz].count(at)) << mhz;
      EXPECT_TRUE(meets[mhz][at]) << mhz;
      ASSERT_TRUE(meets[mhz].count(below)) << mhz << ": the step below was measured";
      EXPECT_FALSE(meets[mhz][below]) << mhz;
    }
    const std::string png = slurp(dir.file("t.png"));
    EXPECT_EQ(png.substr(1, 3), "PNG");
  }
}

TEST(Threshold, AModuleThatNeverLocksOrAnUnusableCommandFileWritesNothing) {
  TempDir dir;
  std::ofstream(dir.file("keep.csv")) << "old\n";
  const auto none = run_dmt31k({"--threshold=1200", "--clock=virtual", "--lock-timeout=300", "--points=keep.csv",
                                "--png=t.png"},
                               dir.path, 60);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "dmt31k: --threshold: 1200.000 MHz: no lock within 300 ms\n");
  EXPECT_EQ(slurp(dir.file("keep.csv")), "old\n") << "the old points stay whole";
  EXPECT_FALSE(std::filesystem::exists(dir.file("t.png")));

  std::ofstream(dir.file("gen.txt")) << "cn = \"NOIS:CN {db}\"\npower = \"POW {dbm}\"\n";
  const auto bad = run_dmt31k({"--threshold", "--clock=virtual", "--channel=tcp:127.0.0.1:9", "--channel-commands=gen.txt"},
                              dir.path, 60);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "dmt31k: gen.txt:2: unknown key \"power\" (cn, level or freq)\n");

  const auto refused = run_dmt31k({"--measure=1", "--channel=sim"}, dir.path, 60);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "dmt31k: --channel, --channel-commands and --points go with --threshold\n");
}

// The search in this process, on the simulated module, with the channel an
// external generator: a stand-in on loopback that hands every change to the
// module's sim command, as a real generator would change the signal.
struct ExternalChannel : ::testing::Test {
  std::unique_ptr<SimBench> bench;
  TempDir dir;
  std::filesystem::path was = std::filesystem::current_path();

  void SetUp() override {
    bench = std::make_unique<SimBench>(sim::ModuleOptions{}, sim::make_sp5659(),
                                       sim::make_signal(sim::default_transponders(), 7));
    gval_init();
    pll5659.set_u_send(s0299_5659_send);
    pll5659.set_u_rd(s0299_5659_rd);
    std::filesystem::current_path(dir.path);
  }
  void TearDown() override {
    std::filesystem::current_path(was);
    bench.reset();
  }
  int run(const app::Options& o, std::string* out, std::string* err) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = app::run_threshold(o, 0, nullptr);
    *out = ::testing::internal::GetCapturedStdout();
    *err = ::testing::internal::GetCapturedStderr();
    return status;
  }
};

TEST_F(ExternalChannel, TheSearchRunsThroughTheGeneratorToTheModule) {
  std::vector<double> set;
  StandinGenerator gen([&](const std::string& what, double v) {
    if (what != "cn") return false;
    std::string why;
    set.push_back(v);
    return bench->module().command("esn0 " + std::to_string(v), &why);
  });
  app::Options o;
  o.mode = app::Options::Mode::Threshold;
  o.freq_mhz = 1500.3;
  o.sr_msps = 21.096;
  o.channel = "tcp:127.0.0.1:" + std::to_string(gen.port());
  o.points_csv = "p.csv";
  std::string out, err;
  ASSERT_EQ(run(o, &out, &err), 0) << err;
  const auto rows = lines_of(out);
  ASSERT_EQ(rows.size(), 2u) << out;
  const auto c = cells(rows[1]);
  EXPECT_EQ(c[2], "3/4");
  EXPECT_NEAR(std::stod(c[3]), 6.91, 0.2) << "the module's threshold, found through the generator";
  ASSERT_GE(set.size(), 6u);
  EXPECT_EQ(set.size() + 1, lines_of(slurp("p.csv")).size()) << "one change a point";
  EXPECT_DOUBLE_EQ(set.front(), std::round((merit::qef_esn0_db({3, 4}) + 2) / 0.05) * 0.05) << "the coarse start";
  const auto got = gen.received();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[1], "*OPC?");
  EXPECT_EQ(got[2], "SYST:ERR?");
}

TEST_F(ExternalChannel, AGeneratorThatRefusesOrDoesNotAnswerEndsTheRunWithOneLine) {
  StandinGenerator gen([&](const std::string&, double v) { return v > 7.5; });  // refuses the low settings
  app::Options o;
  o.mode = app::Options::Mode::Threshold;
  o.freq_mhz = 1500.3;
  o.sr_msps = 21.096;
  o.points_csv = "p.csv";
  o.channel = "tcp:127.0.0.1:" + std::to_string(gen.port());
  std::string out, err;
  EXPECT_EQ(run(o, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "dmt31k: --threshold: 1500.300 MHz 3/4: channel " + o.channel +
                     ": \"NOIS:CN 7.40\" refused: -222,\"Data out of range\"\n");
  EXPECT_FALSE(std::filesystem::exists("p.csv"));

  gen.set_mute(true);
  std::string connect;
  EXPECT_EQ(run(o, &out, &err), 1);
  EXPECT_NE(err.find("no answer to \"NOIS:CN 8.90\" within 5000 ms"), std::string::npos) << err;
}

}  // namespace
