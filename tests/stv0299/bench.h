// A simulated module with the demodulator on the bus, the settings at their
// start values and the port found, plus the trace lines a transfer makes.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "globals/settings.h"
#include "i2c/lpt.h"
#include "support/sim_bench.h"

inline std::string hex2(unsigned v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02x", v & 0xFF);
  return b;
}

// "S d0+ 1d+ 03+ 05+ P": a write that every byte of which was acknowledged.
inline std::string write_line(unsigned sub, const std::vector<unsigned>& bytes, unsigned adr = 0xD0) {
  std::string s = "S " + hex2(adr) + "+ " + hex2(sub) + "+";
  for (unsigned b : bytes) s += " " + hex2(b) + "+";
  return s + " P";
}

class RegBench : public ::testing::Test {
 protected:
  void SetUp() override {
    gval_init();
    demod_adr = 0xD0;  // set by the start-up set-up, not by gval_init
    port_ini();
    bench.clear_trace();
  }
  void demod(bool on) {
    std::string error;
    ASSERT_TRUE(bench.module().command(on ? "demod on" : "demod off", &error)) << error;
  }
  uint8_t chip(unsigned sub) { return bench.module().demod_regs()[sub]; }

  SimBench bench;
};
