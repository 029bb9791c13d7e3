/*
 * Checks how the start arguments set the global start values, how the guide ends the reading of
 * them, and what the critical-error handler leaves behind. The helper resets the globals, passes
 * an argument list to read_start_options and returns its result and the bus speed; the other
 * values are then read straight from the globals. The reset must come before each read, because
 * the globals outlive a test and would carry its values into the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "globals/settings.h"

namespace {

struct Started {
  bool go_on;
  int bus_speed;
};

Started start_with(std::vector<std::string> args) {
  gval_init();
  // The program name fills argv[0]. It is inserted before the pointers are collected, since the
  // insertion moves the strings and would leave earlier pointers dangling.
  args.insert(args.begin(), "dmt31k");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // Starts at 1, so a 0 in the result can only have been written by the call, as i0 does.
  int speed = 1;
  const bool go_on = read_start_options(static_cast<int>(argv.size()), argv.data(), speed);
  return {go_on, speed};
}

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  int iic_mode, pll_type, sync_det_mod, bus_speed;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class LetterOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(LetterOptions, SetTheStartValues) {
  const auto& c = GetParam();
  const auto r = start_with(c.args);
  EXPECT_TRUE(r.go_on);
  EXPECT_EQ(iic_mode, c.iic_mode);
  EXPECT_EQ(pll_type, c.pll_type);
  EXPECT_EQ(sync_det_mod, c.sync_det_mod);
  EXPECT_EQ(r.bus_speed, c.bus_speed);
}

// An unknown or missing value leaves the setting at 1. Case does not matter: in upperT1, t0 first
// sets iic_mode to 0, so the final 1 shows that T1 was read. The long argument has 100 characters,
// of which the first two decide.
INSTANTIATE_TEST_SUITE_P(
    Table, LetterOptions,
    ::testing::Values(OptionCase{"none", {}, 1, 1, 1, 1},
                      OptionCase{"t0p0", {"t0", "p0"}, 0, 0, 1, 1},
                      OptionCase{"upperT1", {"t0", "T1"}, 1, 1, 1, 1},
                      OptionCase{"badValues", {"t2", "px", "s", ""}, 1, 1, 1, 1},
                      OptionCase{"sync", {"sc"}, 1, 1, 0, 1},
                      OptionCase{"syncFrameUpper", {"SF"}, 1, 1, 2, 1},
                      OptionCase{"laterWins", {"p0", "p1", "i0"}, 1, 1, 1, 0},
                      OptionCase{"portLetterIgnored", {"l2"}, 1, 1, 1, 1},
                      OptionCase{"dashDashIgnored", {"--headless", "--port=sim"}, 1, 1, 1, 1},
                      OptionCase{"long", {"t0" + std::string(98, 'x')}, 0, 1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

const char kGuide[] =
    "\n\t*** DMT_31? start-Up arguments guide ***\n"
    "\tIIC Bus speed adjustment\n"
    "\t\ti0\tOmit adjustment (Max speed)\n"
    "\t\ti1\t100kHz adjustment\n"
    "\tSync detect mode\n"
    "\t\tsc\tCarrier Sync\n"
    "\t\tsv\tViterbi Sync\n"
    "\t\tsf\tFrame Sync\n"
    "\tTuner IIC control\n"
    "\t\tt0\tparallel\n"
    "\t\tt1\tthrough\n"
    "\tTuner PLL IC selection\n"
    "\t\tp0\tSP5055\n"
    "\t\tp1\tSP5659\n"
    "\tPC port address\n"
    "\t\tl1\tLPT1\n"
    "\t\tl2\tLPT2\n"
    "\t\tl3\tLPT3\n";

TEST(Guide, PrintedByteForByteAndEndsTheOptions) {
  ::testing::internal::CaptureStdout();
  const auto r = start_with({"p0", "h", "t0"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(r.go_on);
  EXPECT_EQ(out, kGuide);
  EXPECT_EQ(pll_type, 0);   // arguments before the guide were read
  EXPECT_EQ(iic_mode, 1);   // those after it were not
}

// The flag is checked to be 0 after setharderr, so the 1 at the end comes from the handler call.
TEST(CriticalError, HandlerSetsTheFlagAndIgnores) {
  setharderr();
  EXPECT_EQ(DeviceError, 0);
  unsigned hdr = 0;
  EXPECT_EQ(handler(1, 2, &hdr), 0);
  EXPECT_EQ(DeviceError, 1);
}

}  // namespace
