// The spectrum sweep's cost against what it cannot avoid: per step, the
// bits of its transactions on the wire at the calibrated bus clock (each
// byte nine clocks, a START and a STOP three half bits each; of the lock polls only
// the first counts) plus the synthesizer's lock time (5 ms after the first,
// large, step, 1 ms after each small one). Then the whole default sweep
// (950..2150 MHz by 2 MHz) and the blind scan of the default band as clock
// time, on the virtual clock (the bus as the calibration sets it, no
// computing) and on the real one (everything the program does).
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"

#include <chrono>
#include <memory>
#include <string>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "i2c/calibration.h"
#include "i2c/iic.h"
#include "i2c/lpt.h"
#include "platform/runtime/clock.h"
#include "platform/ports/port.h"
#include "platform/files/trace.h"
#include "sim/module.h"
#include "sim/signal.h"
#include "sim/synth.h"
#include "spectrum/blindscan.h"
#include "spectrum/sweep.h"
#include "stv0299/bulk.h"
#include "tuner/paths.h"
#include "tuner/sp5659.h"
#include "tool_setup.h"

namespace {

using steady = std::chrono::steady_clock;

// The tool as --sweep sets it up: calibrated, registers written, tuned to 1500 MHz.
void start(platform::ClockKind clock) {
  start_calibrated(clock, 21096000);
  reg_default();
  wr_all();
  pll5659.direct(1500e6);
}

void sweep_step(benchmark::State& state, platform::ClockKind clock) {
  start(clock);
  const double bit_s = bit_seconds();
  const spectrum::Range range{950, 2150, 2};
  const int steps = range.steps();
  double took = 0, wire = 0, lock = 0;
  for (auto _ : state) {
    pll5659.direct(1500e6);  // each sweep starts with the large step
    bus_count = {};
    platform::set_trace_listener(count_bus_line);
    const uint64_t t0 = platform::now_us();
    const auto w0 = steady::now();
    benchmark::DoNotOptimize(spectrum::sweep(range));
    took += clock_seconds(t0, w0);
    platform::set_trace_listener(nullptr);
    const long polls_beyond_first = bus_count.status_reads - steps;
    const long bytes = bus_count.bytes - 2 * polls_beyond_first;
    const long transactions = bus_count.transactions - polls_beyond_first;
    wire += wire_bits(bytes, transactions) * bit_s;
    lock += (sim::SynthModel::kLockDelayUs + (steps - 1.0) * sim::SynthModel::kSmallStepLockUs) / 1e6;
  }
  const double n = static_cast<double>(state.iterations()) * steps;
  state.counters["step_us"] = took / n * 1e6;
  state.counters["wire_us"] = wire / n * 1e6;
  state.counters["lock_us"] = lock / n * 1e6;
  state.counters["step_per_wire_and_lock"] = took / (wire + lock);
  state.counters["bit_us"] = bit_s * 1e6;
  platform::set_port_backend(nullptr);
}

void BM_SweepStepVirtualClock(benchmark::State& s) { sweep_step(s, platform::ClockKind::Virtual); }
void BM_SweepStepRealClock(benchmark::State& s) { sweep_step(s, platform::ClockKind::Real); }
BENCHMARK(BM_SweepStepVirtualClock)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SweepStepRealClock)->Unit(benchmark::kMillisecond)->Iterations(2);

void whole(benchmark::State& state, platform::ClockKind clock, bool scan) {
  start(clock);
  double sweep_s = 0, scan_s = 0;
  size_t found = 0;
  for (auto _ : state) {
    pll5659.direct(1500e6);
    const uint64_t t0 = platform::now_us();
    const auto w0 = steady::now();
    const auto pts = spectrum::sweep(spectrum::Range{});
    sweep_s += clock_seconds(t0, w0);
    if (scan) {
      const uint64_t t1 = platform::now_us();
      const auto w1 = steady::now();
      found = spectrum::blind_scan(pts).size();
      scan_s += clock_seconds(t1, w1);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sweep_s"] = sweep_s / n;
  if (scan) {
    state.counters["scan_s"] = scan_s / n;
    state.counters["total_s"] = (sweep_s + scan_s) / n;
    state.counters["found"] = static_cast<double>(found);
  }
  platform::set_port_backend(nullptr);
}

void BM_DefaultSweepVirtualClock(benchmark::State& s) { whole(s, platform::ClockKind::Virtual, false); }
void BM_DefaultSweepRealClock(benchmark::State& s) { whole(s, platform::ClockKind::Real, false); }
void BM_DefaultBlindScanVirtualClock(benchmark::State& s) { whole(s, platform::ClockKind::Virtual, true); }
void BM_DefaultBlindScanRealClock(benchmark::State& s) { whole(s, platform::ClockKind::Real, true); }
BENCHMARK(BM_DefaultSweepVirtualClock)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DefaultSweepRealClock)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DefaultBlindScanVirtualClock)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DefaultBlindScanRealClock)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

DMT_BENCHMARK_MAIN()
