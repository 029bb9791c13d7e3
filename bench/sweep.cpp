// The spectrum sweep's cost against what it cannot avoid: per step, the
// bits of its transactions on the wire at the calibrated bus clock (each
// byte nine clocks, a clock for each START and STOP; of the lock polls only
// the first counts) plus the synthesizer's lock time (5 ms after the first,
// large, step, 1 ms after each small one). Then the whole default sweep
// (950..2150 MHz by 2 MHz) and the blind scan of the default band as clock
// time, on the virtual clock (the bus as the calibration sets it, no
// computing) and on the real one (everything the program does).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "i2c/calibration.h"
#include "i2c/iic.h"
#include "i2c/lpt.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "platform/trace.h"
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

struct Count {
  long bytes = 0;
  long transactions = 0;
  long status_reads = 0;
};
Count counted;

void count_line(uint64_t, const std::string& text) {
  if (text.rfind("S ", 0) != 0) return;
  ++counted.transactions;
  if (text.rfind("S c3", 0) == 0) ++counted.status_reads;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end - at == 3 && (text[end - 1] == '+' || text[end - 1] == '-')) ++counted.bytes;
    at = end + 1;
  }
}

// The tool as --sweep sets it up: calibrated, registers written, tuned to 1500 MHz.
void start(platform::ClockKind clock) {
  platform::reset_clock(clock);
  platform::set_port_backend(std::make_unique<sim::Module>(sim::ModuleOptions{}, sim::make_sp5659(),
                                                           sim::make_signal(sim::default_transponders(), 1)));
  start_globals(21096000);
  interf_chk();
  delay_const = 0;
  timing(0.5, 4900);
  reg_default();
  wr_all();
  pll5659.direct(1500e6);
}

// Seconds per clocked bit at the calibrated delay, as the calibration times it.
double bit_seconds() {
  constexpr int bytes = 2000;
  const uint64_t t0 = platform::now_us();
  const auto w0 = steady::now();
  for (int i = 0; i < bytes; ++i) {
    wr_byte(0xFF);
    rd_d_bit();
  }
  stop_c();
  const bool real = platform::clock_kind() == platform::ClockKind::Real;
  const double s = real ? std::chrono::duration<double>(steady::now() - w0).count()
                        : static_cast<double>(platform::now_us() - t0) / 1e6;
  return s / (bytes * 9.0);
}

double clock_seconds(uint64_t t0_us, steady::time_point w0) {
  if (platform::clock_kind() == platform::ClockKind::Real)
    return std::chrono::duration<double>(steady::now() - w0).count();
  return static_cast<double>(platform::now_us() - t0_us) / 1e6;
}

void sweep_step(benchmark::State& state, platform::ClockKind clock) {
  start(clock);
  const double bit_s = bit_seconds();
  const spectrum::Range range{950, 2150, 2};
  const int steps = range.steps();
  double took = 0, wire = 0, lock = 0;
  for (auto _ : state) {
    pll5659.direct(1500e6);  // each sweep starts with the large step
    counted = {};
    platform::set_trace_listener(count_line);
    const uint64_t t0 = platform::now_us();
    const auto w0 = steady::now();
    benchmark::DoNotOptimize(spectrum::sweep(range));
    took += clock_seconds(t0, w0);
    platform::set_trace_listener(nullptr);
    const long polls_beyond_first = counted.status_reads - steps;
    const long bytes = counted.bytes - 2 * polls_beyond_first;
    const long transactions = counted.transactions - polls_beyond_first;
    wire += (bytes * 9.0 + transactions * 2.0) * bit_s;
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

BENCHMARK_MAIN();
