// The tool set up on a simulated module as the start-up sequence leaves it
// (registers written, boards drawn, tuned), with helpers to read the boards'
// pixels and the bus transactions of the trace.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/lpt.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "sim/signal.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "support/screen.h"
#include "support/sim_bench.h"
#include "tuner/paths.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace rig {

// Offers one key at a clock time, as a person pressing it then would.
struct KeyAt : platform::KeySource {
  uint64_t due;
  uint8_t byte;
  bool offered = false;
  explicit KeyAt(uint64_t due_us, uint8_t key = ' ') : due(due_us), byte(key) { platform::attach_key_source(this); }
  ~KeyAt() override { platform::detach_key_source(this); }
  void poll() override {
    if (!offered && platform::now_us() >= due) {
      offered = true;
      platform::offer_key(byte, this);
    }
  }
  uint64_t next_due_us() const override { return offered ? platform::kNever : due; }
};

// The value column of a board cell: (x, y) of its text, as the boards'
// layout places it (8x8 font: 16-pixel cells 21 pixels apart).
struct Cell { int x, y; };
inline Cell sig_inf_cell(int i) { return {554, 44 + 21 * i}; }
inline Cell stat_cell(int i) { return {554, 294 + 21 * i}; }

// The cell shows exactly `text`: white on the blue face, the rest of the
// 9-character column empty.
inline ::testing::AssertionResult shows(Cell c, const std::string& text) {
  auto r = screen::text_at(c.x, c.y, text, 15, 1);
  if (!r) return r;
  const int end = c.x + 8 * static_cast<int>(text.size());
  if (text.size() < 9) return screen::rect_is(end, c.y, c.x + 8 * 9 - 1, c.y + 7, 1);
  return ::testing::AssertionSuccess();
}

// Which of the texts the cell shows, or "" when none.
inline std::string shown_of(Cell c, const std::vector<std::string>& texts) {
  for (const auto& t : texts)
    if (shows(c, t)) return t;
  return "";
}

// The numbers lo..hi, step 1/10^decimals, as a format would show them.
inline std::vector<std::string> numbers(double lo, double hi, int decimals) {
  std::vector<std::string> out;
  const double step = std::pow(10.0, -decimals);
  for (double v = lo; v <= hi + step / 2; v += step) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    out.push_back(buf);
  }
  return out;
}

// The trace as operations: "rd 1b 1" (a register read of 1 byte from 0x1b),
// "wr 01 26", "tu 1d b0 95 00" (bytes after the synthesizer's address),
// "probe d0-"; other lines (RST, BEEP, bare starts) as they stand.
struct Op { uint64_t t; std::string text; };
inline std::vector<Op> ops(const std::vector<std::string>& lines) {
  std::vector<Op> out;
  std::string pending_sub;
  for (const auto& line : lines) {
    std::istringstream in(line);
    uint64_t t = 0;
    in >> t;
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    auto hex = [](const std::string& tok) { return tok.substr(0, 2); };
    if (w.size() >= 3 && w.front() == "S" && w.back() == "P") {
      const std::string adr = hex(w[1]);
      if (w.size() == 3) {
        out.push_back({t, "probe " + w[1]});
        continue;
      }
      if (adr == "d0" && w.size() == 4) {
        pending_sub = hex(w[2]);
        continue;
      }
      if (adr == "d1") {
        out.push_back({t, "rd " + pending_sub + " " + std::to_string(w.size() - 3)});
        continue;
      }
      if (adr == "d0") {
        out.push_back({t, "wr " + hex(w[2]) + " " + std::to_string(w.size() - 4)});
        continue;
      }
      if (adr == "c2") {
        std::string s = "tu";
        for (size_t i = 2; i + 1 < w.size(); ++i) s += " " + hex(w[i]);
        out.push_back({t, s});
        continue;
      }
    }
    std::string rest;
    for (const auto& s : w) rest += (rest.empty() ? "" : " ") + s;
    out.push_back({t, rest});
  }
  return out;
}

inline std::vector<std::string> texts(const std::vector<Op>& v) {
  std::vector<std::string> out;
  for (const auto& o : v) out.push_back(o.text);
  return out;
}

inline int count_of(const std::vector<Op>& v, const std::string& prefix) {
  int n = 0;
  for (const auto& o : v) n += o.text.rfind(prefix, 0) == 0;
  return n;
}

// The module with an SP5659 behind the repeater and the given carriers, the
// tool started on it and tuned to rx_hz; the trace is empty afterwards.
struct Tool : ::testing::Test {
  std::unique_ptr<SimBench> bench;

  void start(std::vector<sim::Transponder> carriers, double rx_hz = 1500e6, uint32_t seed = 1) {
    bench.reset();  // its destructor detaches the trace and the port
    bench = std::make_unique<SimBench>(sim::ModuleOptions{}, sim::make_sp5659(),
                                       sim::make_signal(std::move(carriers), seed));
    gval_init();
    demod_adr = 0xD0;
    demod_xtal = 4000000;
    symb_rate = 21096000;
    pll5659.set_u_send(s0299_5659_send);
    pll5659.set_u_rd(s0299_5659_rd);
    port_ini();
    int driver = 0, mode = 0;
    initgraph(&driver, &mode, "");
    settextstyle(0, 0, 0);
    reg_default();
    wr_all();
    board_setting();
    pll5659.direct(rx_hz);
    show_rx(pll5659.rd_rxfrq());
    show_symbol_rate();
    bench->clear_trace();
  }
  void TearDown() override {
    while (platform::key_pending()) platform::key_read();
  }
  sim::Module& module() { return bench->module(); }
  std::vector<Op> trace_ops() const { return ops(bench->trace()); }
  void command(const std::string& what) {
    std::string error;
    ASSERT_TRUE(module().command(what, &error)) << what << ": " << error;
  }
};

}  // namespace rig
