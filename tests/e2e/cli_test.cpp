#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

const char kGuideStart[] = "\n\t*** DMT_31? start-Up arguments guide ***\n\tIIC Bus speed adjustment\n";

TEST(CommandLine, GuideLetterPrintsTheGuideAndNothingElse) {
  TempDir dir;
  const auto r = run_dmt31k({"p0", "h"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(kGuideStart, 0), 0u);
  EXPECT_TRUE(r.out.ends_with("\t\tl3\tLPT3\n"));
  EXPECT_EQ(r.err, "");
}

struct BadOption {
  const char* arg;
  const char* named;
};

class BadOptions : public ::testing::TestWithParam<BadOption> {};

TEST_P(BadOptions, OneLineNamingItAndStatusTwo) {
  TempDir dir;
  const auto r = run_dmt31k({GetParam().arg}, dir.path);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(GetParam().named), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, BadOptions,
                         ::testing::Values(BadOption{"--bogus", "--bogus"}, BadOption{"--scale=0", "--scale"},
                                           BadOption{"--sim-pll=sp9999", "--sim-pll"},
                                           BadOption{"--clock=fast", "--clock"},
                                           BadOption{"--sim-lpt=0x378,xyz", "--sim-lpt"},
                                           BadOption{"--dump=0xd1", "--dump"},
                                           BadOption{"--headless", "--keys"},
                                           BadOption{"--port=/dev/parport9", "/dev/parport9"}));

TEST(CommandLine, RealPortsMissingIsOneLineAndStatusTwo) {
  if (access("/dev/parport0", F_OK) == 0) GTEST_SKIP() << "this machine has a parallel port";
  TempDir dir;
  const auto r = run_dmt31k({"--port=ppdev", "--scan"}, dir.path);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dmt31k: /dev/parport0: no such parallel port (is the ppdev module loaded?)\n");
  EXPECT_EQ(r.out, "");
}

TEST(CommandLine, ABadKeyScriptLineIsNamedAndNothingIsWritten) {
  TempDir dir;
  std::ofstream(dir.file("bad.keys")) << "wait 10\nkey Enter\nsim demod sideways\n";
  const auto r = run_dmt31k({"--headless", "--keys=bad.keys", "--trace=t.txt"}, dir.path);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("bad.keys:3: ", 0), 0u) << r.err;
  EXPECT_EQ(access(dir.file("t.txt").c_str(), F_OK), -1) << "no trace file for a run that never started";
}

// The no-UI bus modes: each run's status, the lines of its output (regular
// expressions, each a whole line, in this order, the first one the first
// line) and how many lines there are, and what its trace and VCD hold.
struct BusRun {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> lines;
  std::size_t line_count;
  std::vector<std::string> trace = {};  // patterns found in t.txt, written with --trace=t.txt
  bool vcd = false;                // w.vcd written with --vcd=w.vcd
};

void PrintTo(const BusRun& c, std::ostream* os) { *os << c.name; }

class BusModes : public ::testing::TestWithParam<BusRun> {};

TEST_P(BusModes, StatusAndLines) {
  const BusRun& c = GetParam();
  TempDir dir;
  const auto r = run_dmt31k(c.args, dir.path);
  ASSERT_EQ(r.status, c.status) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  EXPECT_EQ(out.size(), c.line_count) << r.out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    const std::regex want(c.lines[i]);
    while (at < out.size() && !std::regex_match(out[at], want) && i > 0) ++at;
    ASSERT_LT(at, out.size()) << "no line " << c.lines[i] << " in order in\n" << r.out;
    EXPECT_TRUE(std::regex_match(out[at], want)) << out[at] << " is not " << c.lines[i];
    ++at;
  }
  if (!c.trace.empty()) {
    const std::string trace = slurp(dir.file("t.txt"));
    for (const auto& t : c.trace) EXPECT_TRUE(std::regex_search(trace, std::regex(t))) << t;
  }
  if (c.vcd) {
    const std::string vcd = slurp(dir.file("w.vcd"));
    EXPECT_NE(vcd.find("$timescale 1ns $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var wire 1"), std::string::npos);
    EXPECT_NE(vcd.find("#0"), std::string::npos);
  }
}

const char kNone[] = "-- -- -- -- -- -- -- --";

INSTANTIATE_TEST_SUITE_P(
    Table, BusModes,
    ::testing::Values(
        // t1 (the default): the tuner answers in a second table, probed with
        // the repeater open (and closed again), the main bus's not listed again.
        BusRun{"ScanListsTheTunerBehindTheRepeater",
               {"i0", "--scan", "--clock=virtual", "--trace=t.txt"},
               0,
               {"LPT1 0x378: bus lines pass", "     0  2  4  6  8  a  c  e   8-bit addresses \\(i2cdetect: 7-bit, d0 = 68\\)", std::string("00: ") + kNone,
                std::string("c0: ") + kNone,  // the tuner is hidden on the main bus
                "d0: d0 -- -- -- -- -- -- --", std::string("f0: ") + kNone, "behind the repeater of 0xd0:",
                "     0  2  4  6  8  a  c  e   8-bit addresses \\(i2cdetect: 7-bit, d0 = 68\\)", "c0: -- c2 -- -- -- -- -- --", std::string("d0: ") + kNone,
                std::string("f0: ") + kNone},
               36,
               {"S d0\\+ 05\\+ 80\\+ P\n[0-9]+ S c2\\+ P\n", "S d0\\+ 05\\+ 00\\+ P\n$"}},
        BusRun{"ScanWithT0ListsATunerOnTheMainBusOnlyAndWritesTraceAndVcd",
               {"t0", "--scan", "--clock=virtual", "--sim-tuner=direct", "--trace=t.txt", "--vcd=w.vcd"},
               0,
               {"LPT1 0x378: bus lines pass", "c0: -- c2 -- -- -- -- -- --", "d0: d0 -- -- -- -- -- -- --"},
               18,  // no table behind the repeater
               {"\n[0-9]+ S c2\\+ P\n", "\n[0-9]+ S c4- P\n"},  // the tuner's probe, and an absent address's
               true},
        BusRun{"ScanWithoutAModuleFailsTheLineTest",
               {"--scan", "--sim-lpt=0x278,0,0", "--sim-module=2"},
               1,
               {"LPT1 0x278: bus lines error SDA"},
               1},
        BusRun{"DumpPrintsTheIdentityFromOneReadTransaction",
               {"--dump", "--clock=virtual", "--trace=t.txt"},
               0,
               {"LPT1 0x378: bus lines pass", "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f", "00: a1 00 00.*",
                "30: [0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2}"},
               6,
               {"S d0\\+ 00\\+ P\n[0-9]+ S d1\\+ a1\\+ ([0-9a-f]{2}\\+ ){51}[0-9a-f]{2}- P"}},
        BusRun{"DumpOfAnAbsentAddressIsStatusOne",
               {"i0", "--dump=0xd2"},
               1,
               {"LPT1 0x378: bus lines pass", "0xd2: no acknowledge"},
               2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// SCL's rising edges outside any START..STOP, by when they came: clocks no
// device takes for a transfer (the line test's, the calibration's).
std::vector<uint64_t> idle_clocks_ns(const std::string& vcd) {
  std::vector<uint64_t> at;
  std::istringstream in(vcd.substr(vcd.find("$enddefinitions")));
  bool scl = false, sda = true, busy = false;
  uint64_t t = 0;
  for (std::string l; std::getline(in, l);) {
    if (l.size() > 1 && l[0] == '#') t = std::stoull(l.substr(1));
    if (l.size() != 2 || (l[0] != '0' && l[0] != '1')) continue;
    const bool v = l[0] == '1';
    if (l[1] == '!') {
      if (v && !scl && !busy) at.push_back(t);
      scl = v;
    } else if (l[1] == '"') {
      if (scl && sda && !v) busy = true;
      if (scl && !sda && v) busy = false;
      sda = v;
    }
  }
  return at;
}

// The trace's time stamp of the first line that starts with `text`, in ns.
uint64_t first_line_ns(const std::string& trace, const std::string& text) {
  std::istringstream in(trace);
  for (std::string l; std::getline(in, l);) {
    const auto space = l.find(' ');
    if (space != std::string::npos && l.compare(space + 1, text.size(), text) == 0)
      return std::stoull(l.substr(0, space)) * 1000;
  }
  return 0;
}

}  // namespace

// A run without a screen calibrates in the tuning's lock-up wait, not before
// the set-up: its test clocks come between the tuning message and the lock
// test, and the first measurement as early as without a calibration at all.
TEST(CommandLine, TheQuickCalibrationRunsInTheTuningWait) {
  TempDir dir;
  const auto r = run_dmt31k({"--measure=0.1", "--clock=virtual", "--trace=t.txt", "--vcd=w.vcd", "--log=l.csv"},
                            dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string trace = slurp(dir.file("t.txt"));
  const uint64_t tuned = first_line_ns(trace, "S c2+"), lock_test = first_line_ns(trace, "S c3+");
  ASSERT_GT(tuned, 0u) << trace;
  ASSERT_GT(lock_test, tuned) << trace;
  long before = 0, in_wait = 0;
  for (const uint64_t t : idle_clocks_ns(slurp(dir.file("w.vcd")))) {
    if (t < tuned) ++before;
    else if (t < lock_test) ++in_wait;
  }
  EXPECT_LE(before, 2) << "the line test's clock and the one before the first START only";
  EXPECT_GE(in_wait, 4 * 32 * 9) << "the calibration's four passes of 32 test bytes";

  TempDir full_speed;
  ASSERT_EQ(run_dmt31k({"i0", "--measure=0.1", "--clock=virtual", "--log=l.csv"}, full_speed.path).status, 0);
  const auto first_row_s = [](const std::string& log) {
    const auto row = log.find('\n') + 1;
    return std::stod(log.substr(row, log.find(',', row) - row));
  };
  // The set-up at the standard's top rate and the first pass at the calibrated
  // one against both at full speed: about 10 ms, where a calibration before
  // the set-up adds some 20 more.
  EXPECT_LT(first_row_s(slurp(dir.file("l.csv"))) - first_row_s(slurp(full_speed.file("l.csv"))), 0.015);
}

namespace {

// An argument that is neither a start-up letter nor a -- option: a no-UI
// run refuses it before it starts (status 2, nothing printed); the tool
// itself goes on without it, as its letters are read, and names it.
TEST(CommandLine, AnArgumentTheToolDoesNotTakeIsNamed) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"--sweep", "1400:1600:1"}, "dmt31k: 1400:1600:1: not an argument dmt31k takes (--sweep=1400:1600:1?)\n"},
      {{"po", "--measure=1", "--clock=virtual"},
       "dmt31k: po: not an argument dmt31k takes (the letters: h i0 i1 sc sv sf t0 t1 p0 p1 l1 l2 l3)\n"},
      {{"i0", "--scan", "--quiet", "x"},
       "dmt31k: x: not an argument dmt31k takes (the letters: h i0 i1 sc sv sf t0 t1 p0 p1 l1 l2 l3)\n"},
  };
  for (const auto& c : refused) {
    const auto r = run_dmt31k(c.args, dir.path, 60);
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_EQ(r.err, c.says);
    EXPECT_EQ(r.out, "");
  }
  // The letters in any case, with anything after their two characters, and
  // l1..l3 (listed by the guide) are taken.
  const auto fine = run_dmt31k({"I0", "T1", "p1xyz", "SV", "l2", "", "--measure=0.5", "--clock=virtual"}, dir.path, 60);
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(fine.err, "");
  std::ofstream(dir.file("q.keys")) << "wait 100\nquit\n";
  const auto tool = run_dmt31k({"po", "i0", "--headless", "--keys=q.keys"}, dir.path, 60);
  EXPECT_EQ(tool.status, 0);
  EXPECT_EQ(tool.err, "dmt31k: po: not an argument dmt31k takes (the letters: h i0 i1 sc sv sf t0 t1 p0 p1 l1 l2 l3); "
                      "ignored\n");
}

}  // namespace

namespace {

// The tool addresses an SP5055 on the main bus always, and opens the
// repeater only for an SP5659 with t1: the simulated SP5055 sits where the
// tool reaches it unless told otherwise, and a wiring it cannot reach is
// named before the run.
TEST(SimWiring, AnSp5055IsOnTheMainBusAndAWiringTheToolCannotReachIsNamed) {
  TempDir dir;
  const auto direct = run_dmt31k({"p0", "--sim-pll=sp5055", "--measure=1", "--clock=virtual"}, dir.path, 60);
  EXPECT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(direct.err, "");
  EXPECT_EQ(direct.out.rfind("{\"locked\": true", 0), 0u) << direct.out;
  const struct {
    std::vector<std::string> args;
    const char* letter;
  } unreachable[] = {
      {{"p0", "--sim-pll=sp5055", "--sim-tuner=through", "--measure=1", "--clock=virtual"}, "p0"},
      {{"t0", "--measure=1", "--clock=virtual"}, "t0"},
  };
  for (const auto& c : unreachable) {
    const auto r = run_dmt31k(c.args, dir.path, 60);
    EXPECT_EQ(r.status, 1) << c.letter;
    EXPECT_EQ(r.err.rfind(std::string("dmt31k: the simulated synthesizer is behind the repeater, which the tool opens "
                                      "only for an SP5659 with t1: with ") +
                              c.letter + " it is never reached (--sim-tuner=direct puts it on the main bus)\n",
                          0),
              0u)
        << r.err;
  }
}

}  // namespace
