// The bus clock on the real clock, as the lines see it: every port write is
// time-stamped on its way to the simulated module, and the SCL and SDA edges
// the master made are measured against the standard-mode minimums. Meant to
// run on a loaded machine (beside a parallel build, or pinned with taskset to
// one core together with a busy loop), where a delay built from clock reads
// used to stretch and shrink with the load.
//   BM_CalibratedClock: one calibration, then 12 000 test bytes (108 000
//     clocks) and 2 000 register transfers for the START and STOP times.
//   BM_TwentyCalibrations: the spread of delay_const over 20 calibrations
//     from scratch, as 20 starts of the tool would make them.
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "i2c/calibration.h"
#include "i2c/iic.h"
#include "i2c/lpt.h"
#include "platform/runtime/clock.h"
#include "platform/ports/port.h"
#include "sim/module.h"

namespace {

constexpr double kTxTime = 0.5;  // the diagnosis' calibration: 4900 bytes in half a second
constexpr long kTxBytes = 4900;
constexpr double kTargetPeriodNs = kTxTime * 1e9 / (kTxBytes * 9);

// Standard-mode minimums, ns.
constexpr double kLowMin = 4700, kHighMin = 4000;
constexpr double kStartHoldMin = 4000, kStartSetupMin = 4700, kStopSetupMin = 4000;

uint64_t stamp_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

struct Write {
  uint64_t t_ns;
  unsigned addr;
  uint8_t value;
};

// The module behind a recorder of the port writes (time, register, byte).
class RecordingPort final : public platform::PortBackend {
 public:
  RecordingPort() : module_(sim::ModuleOptions{}, nullptr, nullptr) { log.reserve(1 << 20); }
  void out(unsigned addr, uint8_t value) override {
    if (recording) log.push_back({stamp_ns(), addr, value});
    module_.out(addr, value);
  }
  uint8_t in(unsigned addr) override { return module_.in(addr); }
  uint16_t bios_lpt(int index) override { return module_.bios_lpt(index); }

  bool recording = false;
  std::vector<Write> log;

 private:
  sim::Module module_;
};

RecordingPort* install() {
  platform::reset_clock(platform::ClockKind::Real);
  auto port = std::make_unique<RecordingPort>();
  RecordingPort* raw = port.get();
  platform::set_port_backend(std::move(port));
  port_ini();
  interf_chk();
  return raw;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

struct Minimum {
  double ns = std::numeric_limits<double>::infinity();
  long count = 0;
  void take(double v) {
    ns = std::min(ns, v);
    ++count;
  }
};

// What the master's outputs did: clocks and START/STOP conditions.
struct LineFigures {
  std::vector<double> periods;  // rising edge to rising edge, inside the test bytes
  Minimum low, high;            // every SCL low and high phase
  Minimum start_hold, start_setup, stop_setup;
};

// Replays the recorded writes as line levels (control bit 3 = SCL, data bit 7
// = 1 pulls SDA low). `byte_clocks_until` ends the span whose periods count
// (the test bytes, without the gaps of START and STOP).
LineFigures measure(const std::vector<Write>& log, unsigned data, unsigned control, uint64_t byte_clocks_until) {
  LineFigures f;
  bool scl = false, sda = true;
  bool known = false;
  uint64_t scl_rise = 0, scl_fall = 0, sda_rise = 0, last_rise = 0;
  uint64_t start_at = 0;
  bool start_open = false;
  for (const Write& w : log) {
    bool new_scl = scl, new_sda = sda;
    if (w.addr == control) new_scl = (w.value & 0x08) != 0;
    if (w.addr == data) new_sda = (w.value & 0x80) == 0;
    if (!known) {  // the first write only says where the lines stand
      scl = new_scl;
      sda = new_sda;
      scl_rise = scl_fall = sda_rise = w.t_ns;
      known = true;
      continue;
    }
    if (new_scl != scl) {
      if (new_scl) {
        f.low.take(static_cast<double>(w.t_ns - scl_fall));
        if (last_rise && w.t_ns <= byte_clocks_until) f.periods.push_back(static_cast<double>(w.t_ns - last_rise));
        last_rise = w.t_ns;
        scl_rise = w.t_ns;
      } else {
        f.high.take(static_cast<double>(w.t_ns - scl_rise));
        if (start_open) f.start_hold.take(static_cast<double>(w.t_ns - start_at));
        start_open = false;
        scl_fall = w.t_ns;
      }
      scl = new_scl;
    }
    if (new_sda != sda) {
      if (scl && !new_sda) {  // START: both lines stood high since the later of their rises
        f.start_setup.take(static_cast<double>(w.t_ns - std::max(scl_rise, sda_rise)));
        start_at = w.t_ns;
        start_open = true;
      }
      if (scl && new_sda) f.stop_setup.take(static_cast<double>(w.t_ns - scl_rise));
      if (new_sda) sda_rise = w.t_ns;
      sda = new_sda;
    }
  }
  return f;
}

void ignore(int) {}

void BM_CalibratedClock(benchmark::State& state) {
  RecordingPort* port = install();
  const unsigned data = static_cast<unsigned>(ad_pport), control = static_cast<unsigned>(ad_cont);
  LineFigures f;
  int calibrated = 0;
  for (auto _ : state) {
    delay_const = 0;
    calibrated = timing(kTxTime, kTxBytes);
    port->log.clear();
    port->recording = true;
    for (int i = 0; i < 12000; ++i) {
      wr_byte(static_cast<unsigned char>(i * 37));
      rd_d_bit();
    }
    const uint64_t bytes_end = stamp_ns();
    stop_c();  // the bytes had no START; a STOP ends them before the transfers
    std::array<unsigned char, 60> regs{};
    for (int i = 0; i < 1000; ++i) {
      regs[0x0C] = static_cast<unsigned char>(i);
      wr_stv(regs.data(), 0x0C, 1, 0xD0, ignore);
      rd_stv(regs.data(), 0x00, 2, 0xD0, ignore);
    }
    port->recording = false;
    f = measure(port->log, data, control, bytes_end);
  }
  const double med = median(f.periods);
  long stretched = 0;
  for (double p : f.periods) stretched += p > 1.25 * med;  // a pass preempted mid-clock
  state.counters["delay_const"] = calibrated;
  state.counters["clocks"] = static_cast<double>(f.periods.size());
  state.counters["period_per_target"] = med / kTargetPeriodNs;
  state.counters["stretched_pct"] = f.periods.empty() ? 0 : 100.0 * stretched / static_cast<double>(f.periods.size());
  state.counters["low_min_per_4u7"] = f.low.ns / kLowMin;
  state.counters["high_min_per_4u0"] = f.high.ns / kHighMin;
  state.counters["start_hold_per_4u0"] = f.start_hold.ns / kStartHoldMin;
  state.counters["start_setup_per_4u7"] = f.start_setup.ns / kStartSetupMin;
  state.counters["stop_setup_per_4u0"] = f.stop_setup.ns / kStopSetupMin;
  state.counters["starts"] = static_cast<double>(f.start_hold.count);
  const bool ok = f.low.ns >= kLowMin && f.high.ns >= kHighMin && f.start_hold.ns >= kStartHoldMin &&
                  f.start_setup.ns >= kStartSetupMin && f.stop_setup.ns >= kStopSetupMin &&
                  std::abs(med / kTargetPeriodNs - 1) <= 0.03;
  state.SetLabel(ok ? "standard mode met" : "BELOW the standard-mode minimums or off the target");
  platform::set_port_backend(nullptr);
}
BENCHMARK(BM_CalibratedClock)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TwentyCalibrations(benchmark::State& state) {
  install();
  int lo = 256, hi = -2, failed = 0;
  std::string values;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      delay_const = 0;
      const int r = timing(kTxTime, kTxBytes);
      failed += r < 0;
      lo = std::min(lo, delay_const);
      hi = std::max(hi, delay_const);
      values += (values.empty() ? "" : " ") + std::to_string(delay_const);
    }
  }
  state.counters["delay_min"] = lo;
  state.counters["delay_max"] = hi;
  state.counters["spread"] = hi - lo;
  state.counters["failed"] = failed;
  state.SetLabel(values);
  platform::set_port_backend(nullptr);
}
BENCHMARK(BM_TwentyCalibrations)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

DMT_BENCHMARK_MAIN()
