// What every benchmark that runs the tool's own code sets first: the globals
// as the start-up leaves them, the SP5659 transfer hooks and the port table.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/noui_setup.h"
#include "app/options.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/calibration.h"
#include "i2c/iic.h"
#include "i2c/lpt.h"
#include "monitor/measure.h"
#include "platform/runtime/clock.h"
#include "platform/screen/graphics.h"
#include "sim/module.h"
#include "sim/slave.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "tuner/paths.h"
#include "tuner/sp5659.h"

inline void start_globals(double symbol_rate) {
  gval_init();
  demod_adr = 0xD0;
  demod_xtal = 4000000;
  symb_rate = symbol_rate;
  pll5659.set_u_send(s0299_5659_send);
  pll5659.set_u_rd(s0299_5659_rd);
  port_ini();
}

// The simulated module with its default band on the real clock, set up as
// --measure sets it up (the bus calibrated unless full_speed) and tuned to
// 1500.3 MHz; false when the set-up failed.
inline bool set_up_as_measure(bool full_speed) {
  platform::reset_clock(platform::ClockKind::Real);
  platform::set_port_backend(std::make_unique<sim::Module>(sim::ModuleOptions{}, sim::make_sp5659(),
                                                           sim::make_signal(sim::default_transponders(), 1)));
  gval_init();
  pll5659.set_u_send(s0299_5659_send);
  pll5659.set_u_rd(s0299_5659_rd);
  app::Options o;
  o.freq_mhz = 1500.3;
  return app::set_up_module(o, full_speed ? 0 : 1) == 0;
}

// The start-up's programming once the bus works: the surface, the register
// defaults, every register written, the boards drawn, the tuner at rx_hz.
inline void program_module(double rx_hz) {
  int driver = 0, mode = 0;
  initgraph(&driver, &mode, "");
  reg_default();
  get_sfr();
  wr_all();
  board_setting();
  pll5659.direct(rx_hz);
}

// The simulated module with its default band, the globals set, the bus lines
// tested and the delay calibrated as the diagnosis does (4900 bytes in half
// a second).
inline void start_calibrated(platform::ClockKind clock, double symbol_rate) {
  platform::reset_clock(clock);
  platform::set_port_backend(std::make_unique<sim::Module>(sim::ModuleOptions{}, sim::make_sp5659(),
                                                           sim::make_signal(sim::default_transponders(), 1)));
  start_globals(symbol_rate);
  interf_chk();
  delay_const = 0;
  timing(0.5, 4900);
}

// Seconds since (t0_us, w0): wall time on the real clock, clock time on the
// virtual one.
inline double clock_seconds(uint64_t t0_us, std::chrono::steady_clock::time_point w0) {
  if (platform::clock_kind() == platform::ClockKind::Real)
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  return static_cast<double>(platform::now_us() - t0_us) / 1e6;
}

// Seconds per clocked bit at the calibrated delay, measured as the
// calibration measures it: test bytes of nine clocks each.
inline double bit_seconds() {
  constexpr int bytes = 2000;
  const uint64_t t0 = platform::now_us();
  const auto w0 = std::chrono::steady_clock::now();
  for (int i = 0; i < bytes; ++i) {
    wr_byte(0xFF);
    rd_d_bit();
  }
  const double s = clock_seconds(t0, w0);
  stop_c();
  return s / (bytes * 9.0);
}

// A transaction set's time on the wire in bit times: nine clocks a byte (the
// acknowledge included), and for each transaction its START and STOP, which
// the byte protocol clocks as three half-bit phases each.
inline double wire_bits(long bytes, long transactions) { return bytes * 9.0 + transactions * 3.0; }

// What the bus trace shows: every START..STOP line is one transaction, its
// two-digit tokens with an acknowledge are the bytes on the wire (addresses
// included); reads of the synthesizer's status counted apart.
struct BusCount {
  long transactions = 0;
  long bytes = 0;
  long status_reads = 0;
};
inline BusCount bus_count;

inline void count_bus_line(uint64_t, const std::string& text) {
  if (text.rfind("S ", 0) != 0) return;
  ++bus_count.transactions;
  if (text.rfind("S c3", 0) == 0) ++bus_count.status_reads;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end - at == 3 && (text[end - 1] == '+' || text[end - 1] == '-')) ++bus_count.bytes;
    at = end + 1;
  }
}
