// What the tuner tests share: the error codes a driver reported, trace lines
// of acknowledged transfers, and a simulated module with one synthesizer.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "globals/settings.h"
#include "i2c/errors.h"
#include "i2c/lpt.h"
#include "sim/synth.h"
#include "support/sim_bench.h"

// Error handler that keeps every code and still sets the tool's flags.
inline std::vector<int>& codes() {
  static std::vector<int> list;
  return list;
}
inline void record_code(int code) {
  codes().push_back(code);
  er_proc(code);
}

inline std::string hex2(unsigned v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02x", v & 0xFF);
  return b;
}

// "S c2+ 1d+ b0+ 8e+ 00+ P": every byte acknowledged.
inline std::string acked(const std::vector<unsigned>& bytes) {
  std::string s = "S";
  for (unsigned b : bytes) s += " " + hex2(b) + "+";
  return s + " P";
}

// A status read as the drivers clock it: address, then the byte and the
// master's not-acknowledge.
inline std::string status_read(unsigned byte, unsigned adr = 0xC3) {
  return "S " + hex2(adr) + "+ " + hex2(byte) + "- P";
}

enum class Chip { Sp5055, Sp5659 };

class TunerBench : public ::testing::Test {
 protected:
  // Synthesizer on the main bus unless `through`.
  void build(Chip chip, bool through = false) {
    sim::ModuleOptions options;
    options.tuner_through = through;
    bench.reset();  // the old bench's destructor would uninstall the new one
    bench = std::make_unique<SimBench>(options, chip == Chip::Sp5659 ? sim::make_sp5659() : sim::make_sp5055());
    gval_init();
    demod_adr = 0xD0;  // set by the start-up set-up, not by gval_init
    port_ini();
    codes().clear();
    bench->clear_trace();
  }
  void sim_cmd(const std::string& what) {
    std::string error;
    ASSERT_TRUE(bench->module().command(what, &error)) << error;
  }
  sim::SynthModel& synth() { return *dynamic_cast<sim::SynthModel*>(bench->module().tuner()); }
  std::vector<std::string> trace() { return bench->trace_text(); }
  void clear() {
    bench->clear_trace();
    codes().clear();
  }

  std::unique_ptr<SimBench> bench;
};
