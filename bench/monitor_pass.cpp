// One monitoring pass on the simulated module, in each error display: the
// bus transactions and bytes it makes, and on the real clock at the
// calibrated bus delay its time against the time its bits need on the wire
// at that clock (everything beyond the bits is the tool's own overhead:
// computing, drawing, the simulated port).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/iic.h"
#include "i2c/calibration.h"
#include "i2c/lpt.h"
#include "monitor/cycle.h"
#include "monitor/measure.h"
#include "platform/clock.h"
#include "platform/graphics.h"
#include "platform/port.h"
#include "platform/trace.h"
#include "sim/module.h"
#include "sim/slave.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "tuner/paths.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"
#include "tool_setup.h"

namespace {

using steady = std::chrono::steady_clock;

struct Count {
  int transactions = 0;
  int bytes = 0;
};
Count counted;

// Every START..STOP line of the trace is one transaction; its two-digit
// tokens are the bytes on the wire (addresses included).
void count_line(uint64_t, const std::string& text) {
  if (text.rfind("S ", 0) != 0) return;
  ++counted.transactions;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string tok = text.substr(at, end - at);
    if (tok.size() == 3 && (tok[2] == '+' || tok[2] == '-')) ++counted.bytes;
    at = end + 1;
  }
}

// The tool as the start-up sequence leaves it, on the real clock, tuned to
// the 27.5 MS/s carrier. NOE 0 makes the counting period shorter than 1 ms,
// so the bit-error-rate display waits 0 ms and a pass is all bus and work.
void start_tool(int display) {
  platform::reset_clock(platform::ClockKind::Real);
  platform::set_port_backend(std::make_unique<sim::Module>(sim::ModuleOptions{}, sim::make_sp5659(),
                                                           sim::make_signal(sim::default_transponders(), 1)));
  start_globals(27500000);
  interf_chk();
  delay_const = 0;
  timing(0.5, 4900);  // the diagnosis' calibration: 4900 bytes in half a second
  program_module(1000e6);
  noe(0);
  err_sw = display;
  if (display == 1) {
    err_mode(1);
    err_src(3);
  }
  for (int i = 0; i < 20; ++i) dsp_mong();  // locked, the watch running
}

// Seconds per clocked bit at the calibrated delay, measured as the
// calibration measures it: test bytes of nine clocks each.
double bit_seconds() {
  constexpr int bytes = 2000;
  const auto t0 = steady::now();
  for (int i = 0; i < bytes; ++i) {
    wr_byte(0xFF);
    rd_d_bit();
  }
  const std::chrono::duration<double> took = steady::now() - t0;
  stop_c();
  return took.count() / (bytes * 9.0);
}

void BM_MonitorPass(benchmark::State& state) {
  const int display = static_cast<int>(state.range(0));
  start_tool(display);
  counted = {};
  platform::set_trace_listener(&count_line);
  dsp_mong();
  platform::set_trace_listener(nullptr);
  const Count one = counted;
  const double t_bit = bit_seconds();

  double total = 0;
  int passes = 0;
  for (auto _ : state) {
    const auto t0 = steady::now();
    dsp_mong();
    total += std::chrono::duration<double>(steady::now() - t0).count();
    ++passes;
  }
  // A START and a STOP take about one bit time each.
  const double bits = one.bytes * 9.0 + one.transactions * 2.0;
  state.counters["transactions"] = one.transactions;
  state.counters["bytes"] = one.bytes;
  state.counters["delay_const"] = delay_const;
  state.counters["bit_us"] = t_bit * 1e6;
  state.counters["wire_us"] = bits * t_bit * 1e6;
  state.counters["pass_per_wire"] = total / passes / (bits * t_bit);
  state.SetLabel(display == 0 ? "bit-error rate" : "uncorrectable blocks");
  platform::set_port_backend(nullptr);
}
BENCHMARK(BM_MonitorPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
