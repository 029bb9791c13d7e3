// The blind scan on seeded bands built to be hard: carriers packed side by
// side (0.3 to 10 MHz between occupied edges), of 2..45 MS/s and of 2..4
// MS/s alone, and a band of 30 carriers. Reports found / present (a found
// carrier: within 0.1 MHz and 0.5 % of its rate, its code rate), the rows
// that are no carrier, and the clock time of sweep and scan, per band and
// per carrier, on the virtual clock.
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"

#include <chrono>
#include <memory>

#include "sim/module.h"
#include "sim/signal.h"
#include "spectrum/blindscan.h"
#include "spectrum/sweep.h"
#include "tests/spectrum/bands.h"
#include "tool_setup.h"

namespace {

// The tool as --blindscan sets it up on this band, calibrated.
void start(const std::vector<sim::Transponder>& band, uint32_t seed) {
  platform::reset_clock(platform::ClockKind::Virtual);
  platform::set_port_backend(
      std::make_unique<sim::Module>(sim::ModuleOptions{}, sim::make_sp5659(), sim::make_signal(band, seed)));
  start_globals(21096000);
  interf_chk();
  delay_const = 0;
  timing(0.5, 4900);
  reg_default();
  wr_all();
  pll5659.direct(1500e6);
}

template <class Make>
void scan_bands(benchmark::State& state, int bands, Make make) {
  bands::Score score;
  double seconds = 0;
  int scans = 0;
  for (auto _ : state) {
    for (int seed = 1; seed <= bands; ++seed) {
      const auto band = make(static_cast<uint32_t>(seed));
      start(band, static_cast<uint32_t>(seed));
      const uint64_t t0 = platform::now_us();
      const auto pts = spectrum::sweep(spectrum::Range{});
      const auto rows = spectrum::blind_scan(pts);
      seconds += static_cast<double>(platform::now_us() - t0) / 1e6;
      score.add(band, rows);
      ++scans;
    }
  }
  state.counters["found_per_present"] = static_cast<double>(score.found) / std::max(score.present, 1);
  state.counters["present"] = score.present;
  state.counters["found"] = score.found;
  state.counters["invented"] = score.invented;
  state.counters["band_s"] = seconds / std::max(scans, 1);
  state.counters["carrier_s"] = seconds / std::max(score.present, 1);
  platform::set_port_backend(nullptr);
}

void BM_PackedBands(benchmark::State& s) {
  scan_bands(s, 20, [](uint32_t seed) { return bands::packed_band(seed, 2, 45); });
}
void BM_PackedNarrowBands(benchmark::State& s) {
  scan_bands(s, 20, [](uint32_t seed) { return bands::packed_band(seed, 2, 4); });
}
void BM_ThirtyCarriers(benchmark::State& s) {
  scan_bands(s, 1, [](uint32_t seed) {
    auto band = bands::packed_band(seed + 100, 2, 45);
    band.resize(std::min<std::size_t>(band.size(), 30));
    return band;
  });
}
void BM_RandomBands(benchmark::State& s) {
  scan_bands(s, 20, [](uint32_t seed) { return bands::random_band(seed, seed % 3 == 1); });
}
BENCHMARK(BM_PackedBands)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PackedNarrowBands)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThirtyCarriers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RandomBands)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return dmt_bench::run(argc, argv); }
