// The kernel I2C adapter backend through the emulated /dev/i2c-0 (tests/emu,
// preloaded: the program starts itself again under it when it is not): one
// monitoring pass of the tool locked to a carrier, its I2C_RDWR ioctls against
// the START..STOP transactions the line driver makes for the same pass on
// the simulated module (the ratio is 1 when every transaction is one
// transfer), and the pass time on an adapter that takes a fixed time per
// transfer (a USB HID bridge: 1..4 ms) against transfers × that time (1 when
// nothing but the adapter costs time), with the pass rate it gives; also
// against the time the emulated adapter measured itself spending, which
// leaves out how late its sleeps wake on a loaded machine.
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "i2c/transfer.h"
#include "monitor/cycle.h"
#include "platform/runtime/clock.h"
#include "platform/ports/i2c_adapter.h"
#include "platform/ports/port.h"
#include "platform/ports/port_i2cdev.h"
#include "platform/files/trace.h"
#include "sim/module.h"
#include "tool_setup.h"
#include "bench/emulation.h"

namespace {

using dmt_bench::emulated_ioctls;

using SetDelay = void (*)(long long);
using BusyNs = long long (*)();
BusyNs adapter_busy_ns() { return reinterpret_cast<BusyNs>(dlsym(RTLD_DEFAULT, "dmt_emu_i2c_busy_ns")); }
SetDelay set_adapter_delay() { return reinterpret_cast<SetDelay>(dlsym(RTLD_DEFAULT, "dmt_emu_set_i2c_delay_us")); }

long g_lines = 0;
void count_line(uint64_t, const std::string& text) { g_lines += text.rfind("S", 0) == 0; }

// The tool as the start-up leaves it, tuned to the 27.5 MS/s carrier and
// locked; NOE 0 makes the counting period shorter than 1 ms, so a pass does
// not wait for the error counter and is all bus and work.
void start_tool() {
  start_globals(27500000);
  delay_const = 0;
  program_module(1000e6);
  noe(0);
  for (int i = 0; i < 20; ++i) dsp_mong();
}

// START..STOP transactions of one pass by the line driver, as the simulated
// module's monitor sees them on its wire.
long line_driver_transactions() {
  platform::reset_clock(platform::ClockKind::Virtual);
  platform::set_port_backend(std::make_unique<sim::Module>(sim::ModuleOptions{}, sim::make_sp5659(),
                                                           sim::make_signal(sim::default_transponders(), 1)));
  start_tool();
  g_lines = 0;
  platform::set_trace_listener(&count_line);
  dsp_mong();
  platform::set_trace_listener(nullptr);
  platform::set_port_backend(nullptr);
  return g_lines;
}

bool start_on_adapter(benchmark::State& state) {
  if (!emulated_ioctls() || !set_adapter_delay() || !adapter_busy_ns()) {
    state.SkipWithError("the emulated adapter is not loaded (build with the tests)");
    return false;
  }
  platform::reset_clock(platform::ClockKind::Real);
  std::string error;
  auto adapter = platform::open_i2cdev("/dev/i2c-0", &error);
  if (!adapter) {
    state.SkipWithError(error.c_str());
    return false;
  }
  platform::set_i2c_adapter(std::move(adapter));
  set_adapter_delay()(0);
  start_tool();
  return true;
}

// Transfers of one pass at the seam (its trace lines) and the ioctls they took.
void count_pass(long* transfers, unsigned long long* ioctls) {
  g_lines = 0;
  platform::set_transfer_trace(true);
  platform::set_trace_listener(&count_line);
  const auto before = emulated_ioctls()();
  dsp_mong();
  *ioctls = emulated_ioctls()() - before;
  platform::set_trace_listener(nullptr);
  platform::set_transfer_trace(false);
  *transfers = g_lines;
}

void BM_AdapterPassIoctls(benchmark::State& state) {
  const long transactions = line_driver_transactions();
  if (!start_on_adapter(state)) return;
  long transfers = 0;
  unsigned long long ioctls = 0;
  count_pass(&transfers, &ioctls);
  for (auto _ : state) dsp_mong();
  state.counters["line_transactions"] = static_cast<double>(transactions);
  state.counters["transfers"] = static_cast<double>(transfers);
  state.counters["ioctls"] = static_cast<double>(ioctls);
  state.counters["ioctls_per_transaction"] = static_cast<double>(ioctls) / static_cast<double>(transactions);
  platform::set_i2c_adapter(nullptr);
}
BENCHMARK(BM_AdapterPassIoctls)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Arg: the adapter's time per transfer, µs.
void BM_SlowAdapterPass(benchmark::State& state) {
  if (!start_on_adapter(state)) return;
  long transfers = 0;
  unsigned long long ioctls = 0;
  count_pass(&transfers, &ioctls);
  const long long delay_us = state.range(0);
  set_adapter_delay()(delay_us);
  const long long busy0 = adapter_busy_ns()();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) dsp_mong();
  const double total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double pass_s = total_s / static_cast<double>(state.iterations());
  const double busy_s = static_cast<double>(adapter_busy_ns()() - busy0) * 1e-9;
  set_adapter_delay()(0);
  state.counters["transfers"] = static_cast<double>(transfers);
  state.counters["pass_over_adapter_time"] = pass_s / (static_cast<double>(transfers) * delay_us * 1e-6);
  // Against the time the emulated adapter really took (its sleeps overshoot
  // on a loaded machine): what the tool itself adds.
  state.counters["pass_over_adapter_busy"] = total_s / busy_s;
  state.counters["passes_per_s"] = 1.0 / pass_s;
  platform::set_i2c_adapter(nullptr);
}
BENCHMARK(BM_SlowAdapterPass)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace

int main(int argc, char** argv) {
  dmt_bench::preload_emulation(argv);
  return dmt_bench::run(argc, argv);
}
