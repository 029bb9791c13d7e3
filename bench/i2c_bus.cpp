// The bus master's cost: one 26-byte register write (the first bulk-write
// transaction) at full speed on the real clock, and the bus time of the same
// transaction at the calibrated delay on the virtual clock, against the
// time its bits need on the wire at 100 kHz.
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"

#include <array>
#include <memory>

#include "i2c/iic.h"
#include "i2c/calibration.h"
#include "i2c/lpt.h"
#include "platform/runtime/clock.h"
#include "platform/ports/port.h"
#include "sim/module.h"

namespace {

void ignore(int) {}

void install_module(platform::ClockKind clock) {
  platform::reset_clock(clock);
  platform::set_port_backend(std::make_unique<sim::Module>(sim::ModuleOptions{}, nullptr, nullptr));
  port_ini();
  interf_chk();
}

void BM_WrStv26FullSpeedRealClock(benchmark::State& state) {
  install_module(platform::ClockKind::Real);
  delay_const = 0;
  std::array<unsigned char, 60> regs{};
  for (auto _ : state) benchmark::DoNotOptimize(wr_stv(regs.data(), 0x01, 26, 0xD0, ignore));
  platform::set_port_backend(nullptr);
}
BENCHMARK(BM_WrStv26FullSpeedRealClock)->Unit(benchmark::kMicrosecond);

void BM_WrStv26CalibratedVirtualClock(benchmark::State& state) {
  install_module(platform::ClockKind::Virtual);
  delay_const = 0;
  timing(0.5, 4900);
  std::array<unsigned char, 60> regs{};
  uint64_t bus_us = 0;
  int n = 0;
  for (auto _ : state) {
    const uint64_t t0 = platform::now_us();
    benchmark::DoNotOptimize(wr_stv(regs.data(), 0x01, 26, 0xD0, ignore));
    bus_us += platform::now_us() - t0;
    ++n;
  }
  // 28 bytes of 9 clocks each at 100 kHz.
  constexpr double wire_us = 28 * 9 * 10.0;
  state.counters["delay_const"] = delay_const;
  state.counters["bus_us"] = static_cast<double>(bus_us) / n;
  state.counters["bus_per_wire"] = static_cast<double>(bus_us) / n / wire_us;
  platform::set_port_backend(nullptr);
}
BENCHMARK(BM_WrStv26CalibratedVirtualClock)->Unit(benchmark::kMicrosecond);

}  // namespace

DMT_BENCHMARK_MAIN()
