// The GPIO port backend through the emulated chip (tests/emu, preloaded: the
// program starts itself again under it when it is not): port accesses per
// second against ppdev through the same emulation and the simulated module
// in-process, and the kernel calls one monitoring pass costs (each line
// change one ioctl, each status read one, a write that moves no line none).
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/lpt.h"
#include "monitor/cycle.h"
#include "monitor/measure.h"
#include "platform/runtime/clock.h"
#include "platform/screen/graphics.h"
#include "platform/ports/port.h"
#include "platform/ports/port_gpio.h"
#include "platform/ports/port_ppdev.h"
#include "sim/module.h"
#include "sim/slave.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "tuner/paths.h"
#include "tuner/sp5659.h"
#include "tool_setup.h"
#include "bench/emulation.h"

namespace {

using dmt_bench::emulated_ioctls;

constexpr unsigned kData = 0x378, kStatus = 0x379, kControl = 0x37A;


enum Backend { Sim, Ppdev, Gpio };

std::unique_ptr<platform::PortBackend> open_backend(Backend b, std::string* error) {
  if (b == Sim)
    return std::make_unique<sim::Module>(sim::ModuleOptions{}, sim::make_sp5659(),
                                         sim::make_signal(sim::default_transponders(), 1));
  if (!emulated_ioctls()) {
    *error = "the emulated devices are not loaded (build with the tests)";
    return nullptr;
  }
  if (b == Ppdev) return platform::open_ppdev("/dev/parport0", error);
  platform::GpioWiring wiring;
  platform::parse_gpio_wiring("/dev/gpiochip0:2,3,4", wiring, error);
  return platform::open_gpio(wiring, error);
}

// Counts what reaches the backend: line changes (data bit 7, control bits 3
// and 0) and status reads, the accesses that need the kernel on GPIO lines.
class Counting final : public platform::PortBackend {
 public:
  explicit Counting(std::unique_ptr<platform::PortBackend> inner) : inner_(std::move(inner)) {}
  void out(unsigned addr, uint8_t v) override {
    ++accesses;
    if (addr == kData) changes += ((v ^ data_) & 0x80) != 0, data_ = v;
    if (addr == kControl) changes += ((v ^ control_) & 0x09) != 0, control_ = v;
    inner_->out(addr, v);
  }
  uint8_t in(unsigned addr) override {
    ++accesses;
    reads += addr == kStatus;
    return inner_->in(addr);
  }
  uint16_t bios_lpt(int i) override { return inner_->bios_lpt(i); }
  void restart() { accesses = changes = reads = 0; }
  long accesses = 0, changes = 0, reads = 0;

 private:
  std::unique_ptr<platform::PortBackend> inner_;
  uint8_t data_ = 0, control_ = 0;
};

// SCL toggling, each write followed by a status read: two accesses a round.
void BM_PortAccess(benchmark::State& state) {
  platform::reset_clock(platform::ClockKind::Real);
  std::string error;
  auto port = open_backend(static_cast<Backend>(state.range(0)), &error);
  if (!port) return state.SkipWithError(error.c_str());
  uint8_t control = 0;
  for (auto _ : state) {
    control ^= 0x08;
    port->out(kControl, control);
    benchmark::DoNotOptimize(port->in(kStatus));
  }
  state.SetItemsProcessed(2 * state.iterations());
  state.SetLabel(state.range(0) == Sim ? "sim in-process" : state.range(0) == Ppdev ? "ppdev emulated" : "gpio emulated");
}
BENCHMARK(BM_PortAccess)->Arg(Sim)->Arg(Ppdev)->Arg(Gpio);

// One monitoring pass of the tool tuned to 1500 MHz, on GPIO lines.
void BM_GpioMonitorPass(benchmark::State& state) {
  platform::reset_clock(platform::ClockKind::Real);
  std::string error;
  auto gpio = open_backend(Gpio, &error);
  if (!gpio) return state.SkipWithError(error.c_str());
  auto counted = std::make_unique<Counting>(std::move(gpio));
  Counting* count = counted.get();
  platform::set_port_backend(std::move(counted));
  start_globals(21096000);
  delay_const = 0;
  program_module(1500e6);
  noe(0);  // a counting period under 1 ms: the pass does not wait for it
  for (int i = 0; i < 20; ++i) dsp_mong();

  const auto ioctls_before = emulated_ioctls()();
  count->restart();
  dsp_mong();
  const double ioctls = static_cast<double>(emulated_ioctls()() - ioctls_before);
  state.counters["ioctls"] = ioctls;
  state.counters["accesses"] = static_cast<double>(count->accesses);
  state.counters["line_changes"] = static_cast<double>(count->changes);
  state.counters["status_reads"] = static_cast<double>(count->reads);
  for (auto _ : state) dsp_mong();
  platform::set_port_backend(nullptr);
}
BENCHMARK(BM_GpioMonitorPass)->Unit(benchmark::kMicrosecond)->UseRealTime();


}  // namespace

int main(int argc, char** argv) {
  dmt_bench::preload_emulation(argv);
  return dmt_bench::run(argc, argv);
}
