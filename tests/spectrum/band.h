// The tool started on a simulated band, tuned to 1500 MHz, the bus at full
// speed on the virtual clock.
#pragma once
#include <utility>
#include <vector>

#include "i2c/lpt.h"
#include "monitor/rig.h"

struct Band : rig::Tool {
  void start(std::vector<sim::Transponder> carriers, uint32_t seed = 1) {
    rig::Tool::start(std::move(carriers), 1500e6, seed);
    delay_const = 0;
  }
};
