// --capture as a user runs it: the edges of the map against the simulated
// module's capture range and symbol-rate tolerance, the cells and the picture,
// the refusals and the module that never locks; and the reach read from a map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "app/capture.h"
#include "merit/capture.h"
#include "sim/signal.h"
#include "support/run_binary.h"

namespace {

std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string c; std::getline(s, c, ',');) out.push_back(c);
  return out;
}

double json_number(const std::string& json, const std::string& key) {
  std::smatch m;
  const std::regex re("\"" + key + "\": ([-0-9.]+)");
  if (!std::regex_search(json, m, re)) return NAN;
  return std::stod(m[1]);
}

// The demodulator's registers as the run's trace leaves them: every write
// "S d0+ REG+ DATA+ ... P" (the register pointer steps by one a byte).
std::map<int, int> written_registers(const std::string& trace) {
  std::map<int, int> regs;
  for (const auto& line : lines_of(trace)) {
    std::istringstream in(line);
    std::string time, start, address, reg;
    if (!(in >> time >> start >> address >> reg) || start != "S" || address != "d0+") continue;
    int at = std::stoi(reg, nullptr, 16);
    for (std::string byte; in >> byte && byte != "P" && byte != "S";) regs[at++] = std::stoi(byte, nullptr, 16);
  }
  return regs;
}

TEST(Capture, TheMapsEdgesFollowTheModelsRangeAndTolerance) {
  TempDir dir;
  // Steps of 0.25 MHz (whole synthesizer steps of 125 kHz) and 150 ppm; no
  // grid point sits on a model edge.
  constexpr double kStepMhz = 0.25, kStepPpm = 150;
  for (const double msps : {27.5, 10.0}) {
    SCOPED_TRACE(msps);
    char carrier[64];
    std::snprintf(carrier, sizeof carrier, "--sim-carriers=1500:%g:3/4:9", msps);
    const auto r = run_dmt31k({"--capture", "--freq=1500", "--sr=" + std::to_string(msps), carrier, "--sim-seed=29",
                               "--clock=virtual", "--capture-offset=6", "--capture-ppm=1050", "--capture-grid=49x15",
                               "--capture-tries=2", "--points=cells.csv", "--png=map.png", "--trace=t.txt"},
                              dir.path, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    // The model's edges at the loop settings the tool wrote for this rate
    // (ACLC, 0x13, follows the symbol rate; RTC, 0x0E).
    const auto regs = written_registers(slurp(dir.file("t.txt")));
    ASSERT_TRUE(regs.contains(0x13) && regs.contains(0x0E));
    const double model_mhz = sim::signal::carrier_capture_hz(msps * 1e6, static_cast<uint8_t>(regs.at(0x13))) / 1e6;
    const double model_ppm = sim::signal::timing_tolerance(static_cast<uint8_t>(regs.at(0x0E))) * 1e6;
    EXPECT_NEAR(model_ppm, 500.0, 1e-6) << "the tool's RTC 0x23";
    const double reach_mhz = json_number(r.out, "capture_mhz"), reach_ppm = json_number(r.out, "tolerance_ppm");
    EXPECT_GT(reach_mhz, model_mhz - kStepMhz) << r.out;
    EXPECT_LE(reach_mhz, model_mhz) << r.out;
    EXPECT_GT(reach_ppm, model_ppm - kStepPpm) << r.out;
    EXPECT_LE(reach_ppm, model_ppm) << r.out;
    EXPECT_EQ(json_number(r.out, "cells"), 49 * 15);
    EXPECT_EQ(json_number(r.out, "tries"), 49 * 15 * 2);

    // Every cell once, and each locks exactly when it lies inside both edges.
    const auto rows = lines_of(slurp(dir.file("cells.csv")));
    ASSERT_EQ(rows.size(), 1u + 49 * 15);
    EXPECT_EQ(rows[0], app::kCaptureHeader);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const auto c = cells_of(rows[i]);
      ASSERT_EQ(c.size(), 5u) << rows[i];
      const double mhz = std::stod(c[0]), ppm = std::stod(c[1]);
      const int tries = std::stoi(c[2]), locked = std::stoi(c[3]);
      EXPECT_EQ(tries, 2) << rows[i];
      const bool inside = std::abs(mhz) < model_mhz && std::abs(ppm) < model_ppm;
      EXPECT_EQ(locked, inside ? 2 : 0) << rows[i];
      EXPECT_NEAR(std::stod(c[4]), locked / 2.0, 0.005) << rows[i];
    }
    EXPECT_EQ(slurp(dir.file("map.png")).substr(1, 3), "PNG");
  }
}

TEST(Capture, RefusalsAndAModuleThatNeverLocksWriteNothing) {
  TempDir dir;
  struct Bad {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Bad> bad = {
      {{"--capture", "--capture-grid=15"}, 2, "dmt31k: --capture-grid=15: expected NFxNE: points of offset and of error, each 1 to 101\n"},
      {{"--capture", "--capture-grid=0x5"}, 2, "dmt31k: --capture-grid=0x5: expected NFxNE: points of offset and of error, each 1 to 101\n"},
      {{"--capture", "--capture-grid=2.5x5"}, 2, "dmt31k: --capture-grid=2.5x5: expected NFxNE: points of offset and of error, each 1 to 101\n"},
      {{"--capture", "--capture-tries=0"}, 2, "dmt31k: --capture-tries=0: expected a number of tries from 1 to 1000\n"},
      {{"--capture", "--capture-offset=-1"}, 2, "dmt31k: --capture-offset=-1: expected MHz from 0 to 50\n"},
      {{"--measure=1", "--capture-ppm=200"}, 2, "dmt31k: --capture-offset, --capture-ppm, --capture-grid and --capture-tries go with --capture\n"},
      {{"--capture", "--lock-stats=3"}, 2, "dmt31k: --scan, --dump, --measure, --sweep, --blindscan, --plot, --threshold, --lock-stats and --capture are separate modes\n"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.args[1]);
    auto args = b.args;
    args.push_back("--clock=virtual");
    const auto r = run_dmt31k(args, dir.path, 60);
    EXPECT_EQ(r.status, b.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, b.err);
  }

  std::ofstream(dir.file("keep.csv")) << "old\n";
  const auto none = run_dmt31k({"--capture", "--freq=1200", "--capture-grid=3x3", "--capture-tries=1",
                                "--lock-timeout=300", "--clock=virtual", "--points=keep.csv", "--png=m.png"},
                               dir.path, 60);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "dmt31k: --capture: no try locked within 300 ms at 1200.000 MHz, 21.096 MS/s\n");
  EXPECT_EQ(slurp(dir.file("keep.csv")), "old\n") << "the old cells stay whole";
  EXPECT_FALSE(std::filesystem::exists(dir.file("m.png")));
}

merit::CaptureMap map_of(std::vector<double> offsets, std::vector<double> errors, const std::vector<int>& locked) {
  merit::CaptureMap m{std::move(offsets), std::move(errors), {}};
  for (std::size_t i = 0; i < locked.size(); ++i)
    m.cells.push_back({m.offsets_mhz[i % m.offsets_mhz.size()], m.errors_ppm[i / m.offsets_mhz.size()], 20, locked[i]});
  return m;
}

TEST(CaptureReach, TheRunOutFromTheCentreThatHoldsBothWays) {
  EXPECT_EQ(merit::symmetric_axis(2, 5), (std::vector<double>{-2, -1, 0, 1, 2}));
  EXPECT_EQ(merit::symmetric_axis(2, 1), (std::vector<double>{0}));

  // Offsets -2..2 across, errors -100, 0, 100 down; 19 of 20 is 95 %, 18 is not.
  const auto wide = map_of({-2, -1, 0, 1, 2}, {-100, 0, 100},
                           {0, 20, 20, 20, 0,   //
                            19, 19, 20, 20, 19,  //
                            0, 0, 20, 0, 0});
  auto r = merit::capture_reach(wide);
  EXPECT_EQ(r.offset_mhz, 2.0);
  EXPECT_EQ(r.error_ppm, 100.0);

  // A gap on one side ends the run there, though farther cells lock.
  const auto gap = map_of({-2, -1, 0, 1, 2}, {0}, {20, 18, 20, 20, 20});
  r = merit::capture_reach(gap);
  EXPECT_EQ(r.offset_mhz, 0.0);
  EXPECT_EQ(r.error_ppm, 0.0);

  const auto dead = map_of({-1, 0, 1}, {0}, {20, 0, 20});
  r = merit::capture_reach(dead);
  EXPECT_FALSE(r.offset_mhz);
  EXPECT_FALSE(r.error_ppm);
  EXPECT_NE(merit::capture_json(dead, r, 20, 500).find("\"capture_mhz\": null, \"tolerance_ppm\": null"),
            std::string::npos);
}

}  // namespace
