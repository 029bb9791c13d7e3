// How fast the simulated module answers port accesses on the real clock: the
// cost the bus engine adds to every line change the tool makes.
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"

#include <cstdio>
#include <memory>

#include "platform/runtime/clock.h"
#include "platform/ports/port.h"
#include "sim/module.h"

namespace {

constexpr unsigned kData = 0x378, kStatus = 0x379, kControl = 0x37A;

sim::Module* install(std::FILE* vcd = nullptr) {
  platform::reset_clock(platform::ClockKind::Real);
  auto m = std::make_unique<sim::Module>(sim::ModuleOptions{}, nullptr, nullptr);
  sim::Module* raw = m.get();
  if (vcd) raw->set_vcd(vcd);
  platform::set_port_backend(std::move(m));
  return raw;
}

// SCL toggling on an idle bus, each write followed by a status read.
void BM_OutInIdleClock(benchmark::State& state) {
  install();
  uint8_t control = 0;
  for (auto _ : state) {
    control ^= 0x08;
    platform::outp(kControl, control);
    benchmark::DoNotOptimize(platform::inp(kStatus));
  }
  state.SetItemsProcessed(state.iterations());  // out+in pairs
  platform::set_port_backend(nullptr);
}
BENCHMARK(BM_OutInIdleClock);

// The line changes of a 32-byte register write to the demodulator, each
// followed by a status read, as a bit-banging master does.
void transfer_pairs(benchmark::State& state, std::FILE* vcd) {
  install(vcd);
  uint8_t data = 0, control = 0;
  int64_t pairs = 0;
  auto sda = [&](bool high) {
    data = high ? 0x00 : 0x80;
    platform::outp(kData, data);
    benchmark::DoNotOptimize(platform::inp(kStatus));
    ++pairs;
  };
  auto scl = [&](bool high) {
    control = high ? 0x08 : 0x00;
    platform::outp(kControl, control);
    benchmark::DoNotOptimize(platform::inp(kStatus));
    ++pairs;
  };
  auto byte = [&](uint8_t b) {
    for (int bit = 7; bit >= 0; --bit) {
      sda(((b >> bit) & 1) != 0);
      scl(true);
      scl(false);
    }
    sda(true);
    scl(true);
    scl(false);
  };
  for (auto _ : state) {
    sda(true);
    scl(true);
    sda(false);
    scl(false);
    byte(0xD0);
    byte(0x01);
    for (int i = 0; i < 32; ++i) byte(static_cast<uint8_t>(i * 37));
    sda(false);
    scl(true);
    sda(true);
  }
  state.SetItemsProcessed(pairs);
  platform::set_port_backend(nullptr);
}

void BM_OutInWriteTransfer(benchmark::State& state) { transfer_pairs(state, nullptr); }
BENCHMARK(BM_OutInWriteTransfer)->Unit(benchmark::kMicrosecond);

void BM_OutInWriteTransferWithVcd(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  transfer_pairs(state, sink);
  std::fclose(sink);
}
BENCHMARK(BM_OutInWriteTransferWithVcd)->Unit(benchmark::kMicrosecond);

}  // namespace

DMT_BENCHMARK_MAIN()
