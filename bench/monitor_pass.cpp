// One monitoring pass on the simulated module as the main screen's loop runs
// it (the loop's status read, the frequency correction, the boards' pass), in
// each error display: the
// bus transactions and bytes it makes, and on the real clock at the
// calibrated bus delay its time against the time its bits need on the wire
// at that clock (everything beyond the bits is the tool's own overhead:
// computing, drawing, the simulated port).
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"

#include <chrono>
#include <memory>
#include <string>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/iic.h"
#include "i2c/calibration.h"
#include "i2c/lpt.h"
#include "monitor/averages.h"
#include "monitor/cycle.h"
#include "monitor/measure.h"
#include "platform/runtime/clock.h"
#include "platform/screen/graphics.h"
#include "platform/ports/port.h"
#include "platform/files/trace.h"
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

// The tool as the start-up sequence leaves it, on the real clock, tuned to
// the 27.5 MS/s carrier. NOE 0 makes the counting period shorter than 1 ms,
// so the bit-error-rate display waits 0 ms and a pass is all bus and work.
void start_tool(int display) {
  start_calibrated(platform::ClockKind::Real, 27500000);
  program_module(1000e6);
  noe(0);
  err_sw = display;
  if (display == 1) {
    err_mode(1);
    err_src(3);
  }
  for (int i = 0; i < 20; ++i) dsp_mong();  // locked, the watch running
}

// The pass a user runs: mon_cmdg's loop body, the status read of the loop
// and the frequency correction's with it, then the boards' pass.
void user_pass() {
  rd_vstatus();
  if (afc_sw == 1) {
    off_ave.clr();
    afc_tune();
  }
  dsp_mong();
}

void BM_MonitorPass(benchmark::State& state) {
  const int display = static_cast<int>(state.range(0));
  start_tool(display);
  bus_count = {};
  platform::set_trace_listener(&count_bus_line);
  user_pass();
  platform::set_trace_listener(nullptr);
  const BusCount one = bus_count;
  const double t_bit = bit_seconds();

  double total = 0;
  int passes = 0;
  for (auto _ : state) {
    const auto t0 = steady::now();
    user_pass();
    total += std::chrono::duration<double>(steady::now() - t0).count();
    ++passes;
  }
  const double bits = wire_bits(one.bytes, one.transactions);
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

DMT_BENCHMARK_MAIN()
