#include <gtest/gtest.h>

#include <fstream>
#include <regex>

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

// t1 (the default): the main bus shows the demodulator; the tuner answers in
// a second table, probed with the repeater open, which is closed again.
TEST(Scan, DefaultModuleListsTheTunerBehindTheRepeater) {
  TempDir dir;
  const auto r = run_dmt31k({"i0", "--scan", "--clock=virtual", "--trace=t.txt"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string table = "     0  2  4  6  8  a  c  e\n";
  EXPECT_EQ(r.out.rfind("LPT1 0x378: bus lines pass\n" + table + "00: -- -- -- -- -- -- -- --\n", 0), 0u) << r.out;
  const auto behind = r.out.find("f0: -- -- -- -- -- -- -- --\nbehind the repeater of 0xd0:\n" + table);
  ASSERT_NE(behind, std::string::npos) << r.out;
  const std::string main_bus = r.out.substr(0, behind), repeater = r.out.substr(behind);
  EXPECT_NE(main_bus.find("\nd0: d0 -- -- -- -- -- -- --\n"), std::string::npos) << r.out;
  EXPECT_NE(main_bus.find("\nc0: -- -- -- -- -- -- -- --\n"), std::string::npos) << "tuner hidden on the main bus";
  EXPECT_NE(repeater.find("\nc0: -- c2 -- -- -- -- -- --\n"), std::string::npos) << r.out;
  EXPECT_NE(repeater.find("\nd0: -- -- -- -- -- -- -- --\n"), std::string::npos) << "the main bus is not listed again";
  EXPECT_TRUE(r.out.ends_with("f0: -- -- -- -- -- -- -- --\n"));
  const std::string trace = slurp(dir.file("t.txt"));
  EXPECT_TRUE(std::regex_search(trace, std::regex("S d0\\+ 05\\+ 80\\+ P\n[0-9]+ S c2\\+ P\n"))) << "opened for the probe";
  EXPECT_TRUE(std::regex_search(trace, std::regex("S d0\\+ 05\\+ 00\\+ P\n$"))) << "and closed at the end";
}

TEST(Scan, TunerOnTheMainBusIsListedAndTraceAndVcdAreWritten) {
  TempDir dir;
  const auto r = run_dmt31k({"t0", "--scan", "--clock=virtual", "--sim-tuner=direct", "--trace=t.txt", "--vcd=w.vcd"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nc0: -- c2 -- -- -- -- -- --\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nd0: d0 -- -- -- -- -- -- --\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("behind the repeater"), std::string::npos) << "t0: the tuner is on the main bus";
  const std::string trace = slurp(dir.file("t.txt"));
  EXPECT_TRUE(std::regex_search(trace, std::regex("\n[0-9]+ S c2\\+ P\n"))) << "probe of the tuner";
  EXPECT_TRUE(std::regex_search(trace, std::regex("\n[0-9]+ S c4- P\n"))) << "probe of an absent address";
  const std::string vcd = slurp(dir.file("w.vcd"));
  EXPECT_NE(vcd.find("$timescale 1ns $end"), std::string::npos);
  EXPECT_NE(vcd.find("$var wire 1"), std::string::npos);
  EXPECT_NE(vcd.find("#0"), std::string::npos);
}

TEST(Scan, NoModuleOnThePortFailsTheLineTestWithStatusOne) {
  TempDir dir;
  const auto r = run_dmt31k({"--scan", "--sim-lpt=0x278,0,0", "--sim-module=2"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "LPT1 0x278: bus lines error SDA\n");
}

TEST(Dump, PrintsTheIdentityFromOneReadTransaction) {
  TempDir dir;
  const auto r = run_dmt31k({"--dump", "--clock=virtual", "--trace=t.txt"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n00: a1 00 00"), std::string::npos)
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n30: [0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2}\n$")))
      << r.out;
  const std::string trace = slurp(dir.file("t.txt"));
  EXPECT_TRUE(std::regex_search(trace, std::regex("S d0\\+ 00\\+ P\n[0-9]+ S d1\\+ a1\\+ ([0-9a-f]{2}\\+ ){51}[0-9a-f]{2}- P")))
      << trace;
}

TEST(Dump, AnAbsentAddressIsStatusOne) {
  TempDir dir;
  const auto r = run_dmt31k({"i0", "--dump=0xd2"}, dir.path);
  EXPECT_EQ(r.status, 1);
}

}  // namespace
