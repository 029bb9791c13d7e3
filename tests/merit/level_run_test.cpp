// The input level as a user gets it: --level-sweep on the simulated module
// against the module's documented AGC model, its file read back by
// --level-cal against the levels the module was given, the log's column only
// with a file, bad files refused before the run, and the sweep through a
// stand-in generator that forwards each level to the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/level_sweep.h"
#include "globals/lifetime.h"
#include "measurement/log.h"
#include "merit/level.h"
#include "sim/power.h"
#include "support/run_binary.h"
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
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

// The JSON's number at "key" (the first one after "after", when given); NaN
// for null or a missing key.
double json_number(const std::string& json, const std::string& key, const std::string& after = "") {
  const auto from = after.empty() ? 0 : json.find("\"" + after + "\"");
  if (from == std::string::npos) return NAN;
  const auto at = json.find("\"" + key + "\": ", from);
  if (at == std::string::npos || json.compare(at + key.size() + 4, 4, "null") == 0) return NAN;
  return std::stod(json.substr(at + key.size() + 4));
}

// The default carrier the set-up tunes to (1500 MHz, the carrier 0.3 MHz
// above), as the module's level model sees it (docs/simulator.md).
constexpr double kSr = 21.096e6;
double level_over_floor(double dbm) { return dbm - sim::power::floor_dbm_per_hz - 10 * std::log10(kSr); }
// AGC1: 20 - 4 counts a dB of the power in the tuner's 36 MHz over the
// floor's, the whole carrier inside it; the register's reading is whole.
double model_agc1(double dbm) {
  const double p = 1 + std::pow(10, level_over_floor(dbm) / 10) * kSr / 36e6;
  return std::clamp(std::round(20 - 40 * std::log10(p)), -128.0, 127.0);
}
// AGC2: 50000 over the root of the power in the demodulator's filter
// (+-0.675 SR) over the floor's: the carrier's power over the filter's width.
double model_agc2(double dbm) {
  const double p = 1 + std::pow(10, level_over_floor(dbm) / 10) / 1.35;
  return std::clamp(50000 / std::sqrt(p), 256.0, 65535.0);
}
// The carrier list that puts the default carrier at that input level.
std::string carrier_at(double dbm) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "--sim-carriers=1500.3:21.096:3/4:9:%.4f", level_over_floor(dbm));
  return buf;
}

struct Sweep {
  RunResult run;
  std::vector<std::vector<std::string>> steps;  // level_dbm,agc1,agc2,kept
};
Sweep sweep(const TempDir& dir, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"--level-sweep=-70:-10:1", "--clock=virtual", "--level-out=cal.csv",
                                "--points=steps.csv", "--png=level.png"};
  args.insert(args.end(), extra.begin(), extra.end());
  Sweep s;
  s.run = run_dmt31k(args, dir.path, 60);
  const auto rows = lines_of(slurp(dir.file("steps.csv")));
  for (std::size_t i = 1; i < rows.size(); ++i) s.steps.push_back(cells(rows[i]));
  return s;
}

TEST(LevelSweep, TheRecordedAgcsFollowTheModulesLevelModel) {
  TempDir dir;
  const Sweep s = sweep(dir);
  ASSERT_EQ(s.run.status, 0) << s.run.err;
  EXPECT_EQ(json_number(s.run.out, "steps"), 61) << s.run.out;
  ASSERT_EQ(s.steps.size(), 61u);
  EXPECT_EQ(lines_of(slurp(dir.file("steps.csv")))[0], app::kLevelStepsHeader);
  double lowest = NAN, highest = NAN;
  int kept = 0;
  for (const auto& c : s.steps) {
    ASSERT_EQ(c.size(), 4u);
    const double dbm = std::stod(c[0]), agc1 = std::stod(c[1]), agc2 = std::stod(c[2]);
    SCOPED_TRACE(c[0] + " dBm");
    // The mean of 32 readings of 1.5 counts' noise; at -128 the noise is cut.
    if (model_agc1(dbm) == -128) {
      EXPECT_GE(agc1, -128) << "saturated";
      EXPECT_LE(agc1, -126.5) << "saturated";
    } else {
      EXPECT_NEAR(agc1, model_agc1(dbm), 1.0);
    }
    EXPECT_NEAR(agc2 / model_agc2(dbm), 1.0, 0.01);
    if (c[3] == "1") {
      ++kept;
      if (std::isnan(lowest)) lowest = dbm;
      highest = dbm;
    }
  }
  // The span where AGC1 moves at least a count a dB and stays clear of its
  // register's ends: from where the carrier's power in the tuner's band is a
  // third of the floor's (-59.2 dBm, the noise blurs it by a few dB) to where
  // the reading comes within 4 counts of -128 (-18.4 dBm).
  EXPECT_GE(lowest, -60);
  EXPECT_LE(lowest, -53);
  EXPECT_EQ(highest, -19);
  EXPECT_EQ(json_number(s.run.out, "points"), kept);
  EXPECT_EQ(json_number(s.run.out, "min", "calibrated_dbm"), lowest);
  EXPECT_EQ(json_number(s.run.out, "max", "calibrated_dbm"), highest);
  // The calibration is the kept steps, and --level-cal takes it.
  const auto cal = lines_of(slurp(dir.file("cal.csv")));
  EXPECT_EQ(cal[0], merit::kLevelCalHeader);
  EXPECT_EQ(static_cast<int>(cal.size()) - 1, kept);
  merit::LevelCal read;
  std::string error;
  EXPECT_TRUE(merit::read_level_cal(dir.file("cal.csv"), &read, &error)) << error;
  // The picture: a 640x480 PNG.
  const std::string png = slurp(dir.file("level.png"));
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x02\x80\0\0\x01\xe0", 8));
}

TEST(LevelSweep, ASweepsFileReadsTheModulesLevelBack) {
  TempDir dir;
  const Sweep s = sweep(dir);
  ASSERT_EQ(s.run.status, 0) << s.run.err;
  // Another seed for the readings than the sweep's.
  for (double dbm : {-52.0, -47.76, -40.0, -31.5, -22.0}) {
    SCOPED_TRACE(std::to_string(dbm) + " dBm");
    const auto r = run_dmt31k({"--measure=1", "--clock=virtual", "--level-cal=cal.csv", "--sim-seed=5", carrier_at(dbm)},
                              dir.path, 60);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(json_number(r.out, "mean", "level_dbm"), dbm, 0.3) << r.out;
  }
  // Outside the span: a placeholder, never a level beyond the calibration's.
  const auto below = run_dmt31k({"--measure=1", "--clock=virtual", "--level-cal=cal.csv", carrier_at(-75)}, dir.path, 60);
  ASSERT_EQ(below.status, 0) << below.err;
  EXPECT_NE(below.out.find("\"level_dbm\": null"), std::string::npos) << below.out;
  const auto above = run_dmt31k({"--measure=1", "--clock=virtual", "--level-cal=cal.csv", "--log=above.csv", carrier_at(-5)},
                                dir.path, 60);
  ASSERT_EQ(above.status, 0) << above.err;
  int rows = 0, levels = 0;
  for (const auto& line : lines_of(slurp(dir.file("above.csv")))) {
    const auto c = cells(line);
    if (c.size() != 19 || c[16] != "" || c[0] == "t_s") continue;  // pass rows only
    ++rows;
    if (c[18].empty()) continue;
    ++levels;
    EXPECT_LE(std::stod(c[18]), -19 + 1e-9) << "beyond the calibration's top: " << line;
  }
  EXPECT_GT(rows, 50);
  EXPECT_LE(levels, rows / 20) << "a saturated AGC1 has no level";
}

TEST(LevelCal, TheLogColumnJsonKeyAndBoardComeOnlyWithAFile) {
  TempDir dir;
  std::ofstream(dir.file("cal.csv")) << "agc1,level_dbm\n20,-60\n-120,-20\n";
  const auto without = run_dmt31k({"--measure=1", "--clock=virtual", "--log=plain.csv"}, dir.path, 60);
  const auto with = run_dmt31k({"--measure=1", "--clock=virtual", "--log=level.csv", "--level-cal=cal.csv"}, dir.path, 60);
  ASSERT_EQ(without.status, 0) << without.err;
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(without.out.find("level_dbm"), std::string::npos) << without.out;
  // AGC1 -10 lies 30/140 of the way from 20 to -120: 8.57 dB above -60.
  EXPECT_NEAR(json_number(with.out, "mean", "level_dbm"), -60 + 40 * (20 - json_number(with.out, "mean", "agc1")) / 140,
              1e-6)
      << with.out;
  // Everything else the same run measures is the same.
  EXPECT_EQ(with.out.substr(0, with.out.find(", \"level_dbm\"")), without.out.substr(0, without.out.find(", \"availability\"")));

  const auto plain = lines_of(slurp(dir.file("plain.csv")));
  const auto level = lines_of(slurp(dir.file("level.csv")));
  ASSERT_GT(plain.size(), 10u);
  ASSERT_EQ(plain.size(), level.size());
  EXPECT_EQ(plain[0], measurement::kLogHeader);
  EXPECT_EQ(level[0], measurement::kLogHeader + ",level_dbm");
  for (std::size_t i = 1; i < plain.size(); ++i) {
    SCOPED_TRACE(level[i]);
    EXPECT_EQ(cells(plain[i]).size(), 18u);
    ASSERT_EQ(cells(level[i]).size(), 19u);
    // The row as it was, and the level after it.
    EXPECT_EQ(level[i].substr(0, plain[i].size()), plain[i]);
    const std::string cell = level[i].substr(plain[i].size());
    const auto c = cells(plain[i]);
    if (!c[16].empty() || c[13].empty()) EXPECT_EQ(cell, ",") << "an event row, or no AGC: empty";
    else EXPECT_NEAR(std::stod(cell.substr(1)), -60 + 40 * (20 - std::stod(c[13])) / 140, 1e-9);
  }
  // A log with the column is drawn as any other.
  const auto plot = run_dmt31k({"--plot=level.csv", "--png=trend.png"}, dir.path, 60);
  EXPECT_EQ(plot.status, 0) << plot.err;
}

TEST(LevelCal, ABadFileStopsTheRunBeforeAnythingIsWritten) {
  TempDir dir;
  std::ofstream(dir.file("wobbly.csv")) << "agc1,level_dbm\n20,-60\n0,-50\n5,-40\n";
  struct Case {
    const char* option;
    const char* says;
  };
  const Case cases[] = {
      {"--level-cal=none.csv", "dmt31k: none.csv: cannot read (No such file or directory)\n"},
      {"--level-cal=wobbly.csv", "dmt31k: wobbly.csv:4: agc1 5 after 0: not monotonic (agc1 fell before)\n"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"--measure=1", "--headless"}) {
      SCOPED_TRACE(std::string(c.option) + " " + mode);
      std::ofstream(dir.file("run.keys")) << "wait 100\n";
      const auto r = run_dmt31k({mode, "--keys=run.keys", "--clock=virtual", "--log=m.csv", "--trace=t.txt", c.option},
                                dir.path, 60);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, c.says);
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(std::filesystem::exists(dir.file("m.csv")));
      EXPECT_FALSE(std::filesystem::exists(dir.file("t.txt")));
    }
  }
}

TEST(LevelSweep, UsageAndANoisyFlatChannelAreRefusedAndWriteNothing) {
  TempDir dir;
  std::ofstream(dir.file("cal.csv")) << "old\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"--level-sweep", "--clock=virtual"}, 2, "dmt31k: --level-sweep needs --level-out=FILE.csv, the calibration it writes\n"},
      {{"--level-sweep=-70:-70:1", "--level-out=cal.csv"}, 2,
       "dmt31k: --level-sweep=-70:-70:1: expected FROM:TO:STEP: dBm from -150 to 50, FROM and TO apart, a step of 0.1 "
       "to 50 dB, at most 1000 steps\n"},
      {{"--level-sweep=-100:0:0.05", "--level-out=cal.csv"}, 2, nullptr},
      {{"--measure=1", "--level-out=cal.csv"}, 2, "dmt31k: --level-out goes with --level-sweep\n"},
      {{"--level-sweep", "--level-out=cal.csv", "--level-cal=cal.csv"}, 2,
       "dmt31k: --level-cal goes with the tool itself (a window, --headless, --serve) or --measure\n"},
      // Far below the floor AGC1 never moves a count a dB.
      {{"--level-sweep=-100:-90:1", "--level-out=cal.csv", "--clock=virtual", "--points=p.csv"}, 1,
       "dmt31k: --level-sweep: AGC1 moves less than 1 count a dB everywhere from -100.00 to -90.00 dBm: nothing to "
       "calibrate\n"},
      // No carrier at the tuning: nothing to set the level of.
      {{"--level-sweep", "--freq=1200", "--level-out=cal.csv", "--clock=virtual"}, 1,
       "dmt31k: --level-sweep: channel sim: sim level -70.00: no carrier where the tuner is\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto r = run_dmt31k(c.args, dir.path, 60);
    EXPECT_EQ(r.status, c.status);
    if (c.says) {
      EXPECT_EQ(r.err, c.says);
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(dir.file("cal.csv")), "old\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("p.csv")));
  }
}

// The sweep in this process, its channel a stand-in generator that hands
// every level to the module, as a real generator changes the signal.
struct ExternalLevel : ModeRun {
  int run(const app::Options& o, std::string* out, std::string* err) {
    return capture([&] { return app::run_level_sweep(o, 0, nullptr); }, out, err);
  }
  app::Options options(const StandinGenerator& gen) const {
    app::Options o;
    o.mode = app::Options::Mode::LevelSweep;
    o.level_from_dbm = -60;
    o.level_to_dbm = -20;
    o.level_step_db = 2;
    o.level_out = "cal.csv";
    o.channel = "tcp:127.0.0.1:" + std::to_string(gen.port());
    return o;
  }
};

TEST_F(ExternalLevel, TheSweepSetsEachLevelThroughTheGenerator) {
  std::vector<double> set;
  StandinGenerator gen([&](const std::string& what, double v) {
    if (what != "level") return false;
    set.push_back(v);
    std::string why;
    return bench->module().command("level " + std::to_string(v), &why);
  });
  const app::Options o = options(gen);
  std::string out, err;
  ASSERT_EQ(run(o, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"channel\": \"" + o.channel + "\""), std::string::npos) << out;
  std::vector<double> expected;
  for (double l = -60; l <= -20; l += 2) expected.push_back(l);
  EXPECT_EQ(set, expected);
  const auto got = gen.received();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "POW -60.00");
  EXPECT_EQ(got[1], "*OPC?");
  EXPECT_EQ(got[2], "SYST:ERR?");
  // What the generator set, the module's AGC shows, and the file says.
  merit::LevelCal cal;
  std::string error;
  ASSERT_TRUE(merit::read_level_cal("cal.csv", &cal, &error)) << error;
  // In order of AGC1: the sweep's top (AGC1 still 4 counts above -128) first.
  EXPECT_EQ(cal.points().front().level_dbm, -20);
  EXPECT_LE(cal.points().back().level_dbm, -54);
  for (const auto& p : cal.points()) EXPECT_NEAR(p.agc1, model_agc1(p.level_dbm), 1.0) << p.level_dbm;
}

TEST_F(ExternalLevel, AGeneratorThatRefusesALevelEndsTheSweepWithOneLine) {
  StandinGenerator gen([&](const std::string&, double v) { return v < -45; });
  std::ofstream("cal.csv") << "old\n";
  app::Options o = options(gen);
  o.points_csv = "p.csv";
  std::string out, err;
  EXPECT_EQ(run(o, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "dmt31k: --level-sweep: channel " + o.channel + ": \"POW -44.00\" refused: -222,\"Data out of range\"\n");
  EXPECT_EQ(slurp("cal.csv"), "old\n");
  EXPECT_FALSE(std::filesystem::exists("p.csv"));

  // The instrument's own command, from the templates file: this one it does not know.
  std::ofstream("gen.txt") << "level = \"SOUR:POW {dbm}DBM\"\n";
  o.channel_commands = "gen.txt";
  EXPECT_EQ(run(o, &out, &err), 1);
  EXPECT_EQ(err, "dmt31k: --level-sweep: channel " + o.channel + ": \"SOUR:POW -60.00DBM\" refused: -113,\"Undefined header\"\n");
  EXPECT_EQ(slurp("cal.csv"), "old\n");
}

}  // namespace
