// The no-UI set-up: from a bare module to a tuned, locking receiver without
// a screen, a saved set-up on top of the built-in one, and the failures that
// stop it with one line on stderr.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/noui_setup.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "platform/runtime/clock.h"
#include "sim/signal.h"
#include "stv0299/stv0299.h"
#include "support/run_binary.h"
#include "support/sim_bench.h"
#include "tuner/paths.h"
#include "tuner/sp5659.h"

namespace {

struct NoUiSetup : ::testing::Test {
  std::unique_ptr<SimBench> bench;
  TempDir dir;
  std::filesystem::path was = std::filesystem::current_path();

  void SetUp() override {
    bench.reset();  // its destructor detaches the port
    bench = std::make_unique<SimBench>(sim::ModuleOptions{}, sim::make_sp5659(),
                                       sim::make_signal(sim::default_transponders(), 1));
    gval_init();
    pll5659.set_u_send(s0299_5659_send);
    pll5659.set_u_rd(s0299_5659_rd);
    std::filesystem::current_path(dir.path);
  }
  void TearDown() override { std::filesystem::current_path(was); }

  // Runs the set-up; returns its status, with what it wrote on stderr.
  int set_up(const app::Options& o, std::string* err) {
    ::testing::internal::CaptureStderr();
    const int status = app::set_up_module(o, 0);
    *err = ::testing::internal::GetCapturedStderr();
    return status;
  }
  // Viterbi lock within 1 s of clock time.
  bool locks() {
    for (int i = 0; i < 100; ++i) {
      platform::wait_ms(10);
      rd_vstatus();
      if (lk == 1) return true;
    }
    return false;
  }
};

TEST_F(NoUiSetup, CommandLineFrequencyAndSymbolRateLockOnTheTransponder) {
  app::Options o;
  o.freq_mhz = 2000.1;
  o.sr_msps = 21.096;
  std::string err;
  ASSERT_EQ(set_up(o, &err), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_DOUBLE_EQ(start_up_rxf, 2000.1e6);
  EXPECT_NEAR(pll5659.rd_rxfrq(), 2000.1e6, 125e3) << "tuned with the SP5659 driver";
  EXPECT_TRUE(locks());
}

TEST_F(NoUiSetup, BuiltInSettingsAloneTuneTheStartUpFrequency) {
  std::ofstream("last.cnf") << "#SYMBOL_RATE\t5000000\n";  // must be neither read nor deleted
  std::string err;
  ASSERT_EQ(set_up(app::Options{}, &err), 0) << err;
  EXPECT_DOUBLE_EQ(symb_rate, 21096000);
  EXPECT_NEAR(pll5659.rd_rxfrq(), 1500e6, 125e3);
  EXPECT_TRUE(std::filesystem::exists("last.cnf"));
  EXPECT_TRUE(locks()) << "1500.3 MHz lies in the capture range of 1500.0";
}

TEST_F(NoUiSetup, SavedSetUpIsReadAndTheCommandLineWinsOverIt) {
  std::ofstream("five.cnf") << "#SYMBOL_RATE\t5000000.000000\n#RX_FRQUENCY\t1750000000.000000\n";
  app::Options o;
  o.cnf = "five.cnf";
  std::string err;
  ASSERT_EQ(set_up(o, &err), 0) << err;
  EXPECT_DOUBLE_EQ(symb_rate, 5000000);
  EXPECT_NEAR(pll5659.rd_rxfrq(), 1750e6, 125e3);

  SetUp();
  o.sr_msps = 27.5;
  ASSERT_EQ(set_up(o, &err), 0) << err;
  EXPECT_DOUBLE_EQ(symb_rate, 27500000);
}

// The chip is reset, then sent its whole set-up once: a saved set-up and a
// symbol rate of the command line reach it in that one bulk write, as at
// the window's start-up, and nothing is written to it before the reset.
TEST_F(NoUiSetup, TheSetUpReachesTheChipOnceAfterTheReset) {
  std::ofstream("five.cnf") << "#SYMBOL_RATE\t5000000.000000\n";
  struct Case { const char* cnf; std::optional<double> sr; };
  for (const Case& c : {Case{"", 27.5}, Case{"five.cnf", {}}, Case{"five.cnf", 27.5}}) {
    SetUp();
    app::Options o;
    o.cnf = c.cnf;
    o.sr_msps = c.sr;
    std::string err;
    ASSERT_EQ(set_up(o, &err), 0) << err;
    const std::vector<std::string> trace = bench->trace_text();
    std::size_t reset = 0;  // the line after the last reset edge
    for (std::size_t i = 0; i < trace.size(); ++i)
      if (trace[i].starts_with("RST")) reset = i + 1;
    int sfr_writes = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
      unsigned first = 0;
      int bytes = 0, taken = 0;
      if (std::sscanf(trace[i].c_str(), "S d0+ %x+%n", &first, &taken) != 1) continue;  // not a demodulator write
      for (std::size_t at = static_cast<std::size_t>(taken); (at = trace[i].find('+', at + 1)) != std::string::npos;) ++bytes;
      if (bytes == 0) continue;  // the sub-address alone: a read follows
      EXPECT_GE(i, reset) << c.cnf << ": written before the reset: " << trace[i];
      if (first <= s0299::SFRH && s0299::SFRH < first + bytes) ++sfr_writes;
    }
    EXPECT_EQ(sfr_writes, 1) << c.cnf;
    EXPECT_EQ(sfr() >> 4, c.sr ? 0x6e000u : 0x14000u) << c.cnf;  // 27.5 and 5 MS/s on the 64 MHz master clock
  }
}

TEST_F(NoUiSetup, FailuresAreOneLineWithTheirStatus) {
  struct Case { const char* sim; const char* cnf; int status; const char* says; };
  const Case cases[] = {
      {"bus sda-low", "", 1, "dmt31k: LPT1 0x378: bus lines error SDA\n"},
      {"demod off", "", 1, "dmt31k: demodulator 0xd0 does not respond\n"},
      {"tuner off", "", 1, "dmt31k: tuner 0xc2 does not respond\n"},
      {"", "missing.cnf", 2, "dmt31k: cannot read the set-up missing.cnf\n"},
  };
  for (const auto& c : cases) {
    SetUp();
    std::string why;
    if (*c.sim) {
      ASSERT_TRUE(bench->module().command(c.sim, &why)) << why;
    }
    app::Options o;
    o.cnf = c.cnf;
    std::string err;
    EXPECT_EQ(set_up(o, &err), c.status) << c.sim << c.cnf;
    EXPECT_EQ(err, c.says) << c.sim << c.cnf;
  }
}

}  // namespace
