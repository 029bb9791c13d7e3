// The tool set up on a simulated module with a given band, at full bus
// speed on the virtual clock, as the no-UI modes leave it before a sweep.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "i2c/lpt.h"
#include "sim/module.h"
#include "sim/signal.h"
#include "stv0299/bulk.h"
#include "support/sim_bench.h"
#include "tuner/paths.h"
#include "tuner/sp5659.h"

namespace scan_rig {

struct Band : ::testing::Test {
  std::unique_ptr<SimBench> bench;

  void start(std::vector<sim::Transponder> carriers, uint32_t seed = 1) {
    bench.reset();
    bench = std::make_unique<SimBench>(sim::ModuleOptions{}, sim::make_sp5659(),
                                       sim::make_signal(std::move(carriers), seed));
    gval_init();
    demod_adr = 0xD0;
    demod_xtal = 4000000;
    symb_rate = 21096000;
    pll5659.set_u_send(s0299_5659_send);
    pll5659.set_u_rd(s0299_5659_rd);
    port_ini();
    delay_const = 0;
    reg_default();
    wr_all();
    pll5659.direct(1500e6);
    bench->clear_trace();
  }
  sim::Module& module() { return bench->module(); }
};

}  // namespace scan_rig
