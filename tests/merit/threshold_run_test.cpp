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

#include "app/sr_range.h"
#include "app/threshold.h"
#include "globals/lifetime.h"
#include "merit/figures.h"
#include "merit/lock_stats.h"
#include "merit/threshold.h"
#include "platform/runtime/clock.h"
#include "sim/signal.h"
#include "support/run_binary.h"
#include "support/screen.h"
#include "support/mode_run.h"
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
    // The picture marks the standard's figure of each code rate, labelled in
    // light red (some labels stand over a grid line: read it as the face).
    const auto picture = screen::load(dir.file("t.png"));
    const auto shown = screen::of(picture);
    const screen::Pixels face = [&](int x, int y) -> uint8_t { return shown(x, y) == 8 ? 0 : shown(x, y); };
    for (const char* rate : {"1/2", "2/3", "3/4", "5/6", "7/8"})
      EXPECT_TRUE(screen::find_text(face, picture.width, picture.height, rate, 12, 0).has_value())
          << "the marker of " << rate;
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
  EXPECT_EQ(bad.err, "dmt31k: gen.txt:2: unknown key \"power\" (cn, level, freq, sr or timeout_ms)\n");

  const auto refused = run_dmt31k({"--measure=1", "--channel=sim"}, dir.path, 60);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "dmt31k: --channel and --channel-commands go with --threshold, --ber-curve, --sr-range or --level-sweep\n");
}

// The search in this process, on the simulated module, with the channel an
// external generator: a stand-in on loopback that hands every change to the
// module's sim command, as a real generator would change the signal.
struct ExternalChannel : ModeRun {
  int run(const app::Options& o, std::string* out, std::string* err) {
    return capture([&] { return app::run_threshold(o, 0, nullptr); }, out, err);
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

  // A mute one is named once its commands file's wait has passed (the
  // default, 5 s, is the templates' own test).
  gen.set_mute(true);
  std::ofstream("gen.txt") << "timeout_ms = 300\n";
  o.channel_commands = "gen.txt";
  EXPECT_EQ(run(o, &out, &err), 1);
  EXPECT_NE(err.find("no answer to \"NOIS:CN 8.90\" within 300 ms"), std::string::npos) << err;
}


// The rate sweep and the BER curve drive the same generator: every rate set
// on the carrier through its symbol-rate command, every point's Es/N0
// through its noise command, each change reaching the module.
TEST_F(ExternalChannel, TheRateSweepAndTheCurveRunThroughTheGenerator) {
  std::vector<double> rates, cns;
  StandinGenerator gen([&](const std::string& what, double v) {
    std::string why;
    if (what == "sr") {
      rates.push_back(v);
      return bench->module().command("sr " + std::to_string(v / 1e6), &why);
    }
    if (what != "cn") return false;
    cns.push_back(v);
    return bench->module().command("esn0 " + std::to_string(v), &why);
  });
  app::Options o;
  o.mode = app::Options::Mode::SrRange;
  o.freq_mhz = 1500.3;
  o.sr_msps = 21.096;
  o.channel = "tcp:127.0.0.1:" + std::to_string(gen.port());
  o.sr_range = {1, 50, 7};
  o.points_csv = "rates.csv";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = app::run_sr_range(o, 0, nullptr);
  std::string out = ::testing::internal::GetCapturedStdout(), err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;
  // 9 dB at 3/4 is 5 dB above the lock threshold: every rate of 1..50 locks, 3 dB above at the ends.
  EXPECT_EQ(out, "{\"lowest_msps\": 1.000, \"highest_msps\": 50.000, \"rates\": 8, \"locked\": 8, \"lock_timeout_ms\": 500}\n");
  // Each rate of the sweep, then the set-up's own again.
  EXPECT_EQ(rates, (std::vector<double>{1e6, 8e6, 15e6, 22e6, 29e6, 36e6, 43e6, 50e6, 21.096e6}));
  EXPECT_EQ(lines_of(slurp("rates.csv")).size(), 9u);
  const auto got = gen.received();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "SYMB 1.000000E6");
  EXPECT_EQ(got[1], "*OPC?");

  o.mode = app::Options::Mode::BerCurve;
  o.points_csv.clear();
  o.ber_curve = {9, 6, 1};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  status = app::run_ber_curve(o, 0, nullptr);
  out = ::testing::internal::GetCapturedStdout();
  err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(cns, (std::vector<double>{9, 8, 7, 6})) << "from A toward B, B included";
  const auto rows = lines_of(out);
  ASSERT_EQ(rows.size(), 5u) << out;
  EXPECT_EQ(rows[0], app::kPointsHeader);
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(cells(rows[i])[2], std::to_string(10 - i) + ".00");
}

TEST(SrRange, NoRateLockingIsOneLineAndNoFile) {
  TempDir dir;
  // A carrier below its lock threshold at every rate; then none at all where the tuner is.
  auto r = run_dmt31k({"--sr-range=20:30:5", "--freq=1500", "--sim-carriers=1500:20:3/4:3.5", "--lock-timeout=100",
                       "--clock=virtual", "--points=rates.csv", "--png=rates.png"},
                      dir.path, 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dmt31k: --sr-range: no rate from 20.000 to 30.000 MS/s locked within 100 ms at 1500.000 MHz\n");
  r = run_dmt31k({"--sr-range=20:30:5", "--freq=1200", "--clock=virtual", "--points=rates.csv", "--png=rates.png"},
                 dir.path, 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dmt31k: --sr-range: at 20.000 MS/s: channel sim: sim sr 20.000000: no carrier where the tuner is\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("rates.csv")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("rates.png")));
  const auto curve = run_dmt31k({"--ber-curve=5:9:1", "--freq=1200", "--lock-timeout=100", "--clock=virtual",
                                 "--png=curve.png"},
                                dir.path, 60);
  EXPECT_EQ(curve.status, 1);
  EXPECT_EQ(curve.out, "");
  EXPECT_EQ(curve.err, "dmt31k: --ber-curve: 1200.000 MHz: no lock within 100 ms\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("curve.png")));
}

}  // namespace

namespace {

// The JSON's number at "key" (the first one after "after", when given).
double json_number(const std::string& json, const std::string& key, const std::string& after = "") {
  const auto from = after.empty() ? 0 : json.find("\"" + after + "\"");
  const auto at = json.find("\"" + key + "\": ", from);
  if (at == std::string::npos) return NAN;
  return std::stod(json.substr(at + key.size() + 4));
}

// Lock times as the simulated module's acquisition model makes them: the
// Viterbi search's exponential time, its mean 1 s at the rate's lock
// threshold (4 dB for 3/4) and ten times less every dB above it (none from
// 2 dB above), longer off the carrier, a failure rate exp(-dB above / 0.25);
// all behind the
// synthesizer's 200 ms lock-up wait of the tuning, and after the module's
// own 5 ms PLL lock and 50 ms status delays.
TEST(LockStats, MediansAndSuccessRatesFollowTheAcquisitionModel) {
  TempDir dir;
  const double fixed_ms = 57, tuning_wait_ms = 202;
  struct Case {
    const char* snr;
    const char* freq;
    double over_db, offset_mhz;
  };
  const Case cases[] = {{"4.5", "--freq=1500.3", 0.5, 0}, {"5", "--freq=1500.3", 1, 0}, {"5", "--freq=1503.3", 1, 3},
                        {"9", "--freq=1500.3", 5, 0}};
  std::map<std::string, double> p95;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.snr) + " dB " + c.freq);
    const std::string carriers = std::string("--sim-carriers=1500.3:21.096:3/4:") + c.snr;
    const auto r = run_dmt31k({"--lock-stats=100", carriers, c.freq, "--sim-seed=77", "--clock=virtual", "--points=t.csv",
                               "--png=h.png"},
                              dir.path, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    const bool sure = c.over_db >= 2;
    const double mean_ms = sure ? 0 : 1000 * std::pow(10.0, -c.over_db) * (1 + 4 * std::pow(c.offset_mhz / 5, 2));
    const double success = sure ? 1 : 1 - std::exp(-c.over_db / 0.25);
    EXPECT_EQ(json_number(r.out, "tries"), 100);
    EXPECT_NEAR(json_number(r.out, "success_rate"), success, 3.5 * std::sqrt(success * (1 - success) / 100) + 0.01)
        << r.out;
    // The median of max(wait, fixed + Exp(mean)).
    const double median = std::max(tuning_wait_ms, fixed_ms + mean_ms * std::log(2.0));
    EXPECT_NEAR(json_number(r.out, "median", "lock_ms"), median, 0.3 * mean_ms + 3) << r.out;
    EXPECT_GE(json_number(r.out, "min", "lock_ms"), tuning_wait_ms) << "never before the tuning's own wait";
    p95[std::string(c.snr) + c.freq] = json_number(r.out, "p95", "lock_ms");
    const auto tries = lines_of(slurp(dir.file("t.csv")));
    ASSERT_EQ(tries.size(), 101u);
    EXPECT_EQ(tries[0], "try,lock_ms,locked");
    EXPECT_EQ(slurp(dir.file("h.png")).substr(1, 3), "PNG");
  }
  EXPECT_EQ(p95["9--freq=1500.3"], tuning_wait_ms) << "far above the threshold every lock is the tuning's";
  EXPECT_GT(p95["5--freq=1503.3"], p95["5--freq=1500.3"] + 50) << "3 MHz off the carrier searches longer";
}

TEST(LockStats, AModuleThatNeverLocksIsOneLineAndNoFile) {
  TempDir dir;
  const auto r = run_dmt31k({"--lock-stats=5", "--freq=1200", "--lock-timeout=200", "--clock=virtual", "--points=t.csv"},
                            dir.path, 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dmt31k: --lock-stats: no try locked within 200 ms\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("t.csv")));
}

TEST(LockStatsFigures, MedianPercentileAndBins) {
  std::vector<std::optional<double>> t{210, std::nullopt, 202, 250, 202, 900, std::nullopt, 202, 205, 300, 202};
  const auto s = merit::lock_stats(t);
  EXPECT_EQ(s.tries, 11);
  EXPECT_EQ(s.locked, 9);
  EXPECT_NEAR(s.success_rate, 9.0 / 11, 1e-12);
  EXPECT_EQ(*s.median_ms, 205);  // sorted 202 202 202 202 205 210 250 300 900: rank 5
  EXPECT_EQ(*s.p95_ms, 900);     // rank ceil(8.55) = 9
  EXPECT_EQ(*s.max_ms, 900);
  const auto b = merit::histogram({202, 202, 205, 210, 250, 300, 900}, 30);
  EXPECT_EQ(b.width, 50);
  EXPECT_EQ(b.lo, 200);
  long total = 0;
  for (long c : b.counts) total += c;
  EXPECT_EQ(total, 7);
  EXPECT_EQ(b.counts.front(), 4);
  EXPECT_EQ(b.counts.back(), 1);
  EXPECT_FALSE(merit::lock_stats({std::nullopt}).median_ms);
  // Times that agree: ten 1 ms bins with the one filled in the middle.
  const auto same = merit::histogram({202, 202, 202}, 30);
  EXPECT_EQ(same.width, 1);
  ASSERT_EQ(same.counts.size(), 10u);
  EXPECT_EQ(same.lo, 198);
  EXPECT_EQ(same.counts[4], 3);
}

}  // namespace
