// ModeRun: a test fixture that runs a no-UI mode in this process on the
// simulated module (the default carriers, signal seed 7), in a scratch folder
// of its own, with the mode's stdout and stderr caught:
//
//   struct Mine : ModeRun {};
//   TEST_F(Mine, X) { std::string out, err; EXPECT_EQ(capture([&] { return app::run_x(o, 0, nullptr); }, &out, &err), 0); }
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "sim/signal.h"
#include "support/sim_bench.h"
#include "support/temp_dir.h"
#include "tuner/paths.h"
#include "tuner/sp5659.h"

struct ModeRun : ::testing::Test {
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
  template <class Run>
  int capture(Run run, std::string* out, std::string* err) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = run();
    *out = ::testing::internal::GetCapturedStdout();
    *err = ::testing::internal::GetCapturedStderr();
    return status;
  }
};
