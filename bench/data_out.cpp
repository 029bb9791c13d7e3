// Data out: what the measurement log adds to a monitoring pass (passes with
// and without the log, interleaved in pairs on the real clock so that the
// machine's load falls on both alike, as a ratio), and
// drawing a long log with --plot (time and peak memory for a million and
// ten million rows, about a day of passes).
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/noui_setup.h"
#include "app/plot.h"
#include "globals/data_out.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "i2c/lpt.h"
#include "measurement/log.h"
#include "measurement/recorder.h"
#include "monitor/cycle.h"
#include "platform/runtime/clock.h"
#include "platform/ports/port.h"
#include "sim/module.h"
#include "stv0299/stv0299.h"
#include "tuner/paths.h"
#include "tuner/sp5659.h"
#include "tool_setup.h"

namespace {

using steady = std::chrono::steady_clock;

std::string temp_path(const char* name) {
  return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/dmt31k-bench-" +
         std::to_string(getpid()) + "-" + name;
}

// The module set up as --measure sets it up (calibrated unless full_speed),
// locked on 1500.3 MHz, NOE 0 so that a pass waits no counting period.
void set_up(bool full_speed) {
  if (!set_up_as_measure(full_speed)) std::abort();
  noe(0);
  for (int i = 0; i < 40; ++i) dsp_mong();
}

double pass_seconds() {
  const auto t0 = steady::now();
  dsp_mong();
  return std::chrono::duration<double>(steady::now() - t0).count();
}

void BM_LogCostPerPass(benchmark::State& state) {
  const bool full_speed = state.range(0) == 0;
  set_up(full_speed);
  const std::string path = temp_path("pass.csv");
  std::string error;
  if (!measurement::start_recording(path, &error)) {
    state.SkipWithError(error.c_str());
    platform::set_port_backend(nullptr);
    return;
  }
  double plain = 0, logged = 0;
  long pairs = 0;
  for (auto _ : state) {
    measurement::pause_recording(true);
    plain += pass_seconds();
    measurement::pause_recording(false);
    logged += pass_seconds();
    ++pairs;
  }
  // What the log does per pass on its own (read the boards, format the row,
  // buffer it, the flushes), timed over many rows: steadier than the pairs
  // on a loaded machine.
  constexpr int rows = 20000;
  const auto t0 = steady::now();
  for (int i = 0; i < rows; ++i) data_out::pass_done();
  const double row_s = std::chrono::duration<double>(steady::now() - t0).count() / rows;
  measurement::stop_recording();
  std::remove(path.c_str());

  state.counters["pass_us"] = plain / pairs * 1e6;
  state.counters["row_us"] = row_s * 1e6;
  state.counters["log_cost_ratio"] = row_s / (plain / pairs);
  state.counters["pair_ratio"] = logged / plain - 1.0;
  state.SetLabel(full_speed ? "full bus speed (i0)" : "calibrated bus");
  platform::set_port_backend(nullptr);
}
BENCHMARK(BM_LogCostPerPass)->Arg(1)->Arg(0)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A log of n passes 8.64 ms apart (a day for ten million), with a lost
// carrier every hour and the events around it.
void write_log(const std::string& path, long n) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) std::abort();  // the temporary folder is not writable: no figure to give
  std::string buf(measurement::kLogHeader);
  buf += '\n';
  measurement::Reading r;
  r.rx_mhz = 1500;
  r.sr_msps = 21.096;
  r.ip0 = 0;
  for (long i = 0; i < n; ++i) {
    r.t_s = 3.8 + i * 0.00864;
    const bool lost = (i % 416'667) > 410'000;
    r.car = r.fsync = r.prf = lost ? 0 : 1;
    r.cr = lost ? "" : "3/4";
    r.snr_db = lost ? measurement::kEmpty : 9.0 + 0.1 * std::sin(i * 0.001);
    r.offset_mhz = lost ? measurement::kEmpty : 0.3;
    r.ber = lost ? measurement::kEmpty : 2.4e-3 * (1 + 0.05 * std::cos(i * 0.01));
    r.agc1 = -35;
    r.agc2 = lost ? 50175 : 9000 + (i % 200);
    measurement::format_row(r, "", buf);
    if (i % 416'667 == 410'000) measurement::format_event(r.t_s, "", "tune 1500.000", buf);
    if (buf.size() > (1 << 20)) {
      std::fwrite(buf.data(), 1, buf.size(), f);
      buf.clear();
    }
  }
  std::fwrite(buf.data(), 1, buf.size(), f);
  std::fclose(f);
}

// Draws in a child process, so that the peak memory read back is the
// drawing's own and not what the benchmarks before it left in this one.
// Returns the child's peak in kB, or -1 when the drawing failed.
long plot_in_child(const app::Options& o) {
  const pid_t pid = fork();
  if (pid == 0) _exit(app::run_plot(o) == 0 ? 0 : 1);
  int status = 0;
  rusage u{};
  if (pid < 0 || wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return u.ru_maxrss;
}

void BM_PlotLongLog(benchmark::State& state) {
  const long rows = state.range(0);
  app::Options o;
  o.plot = temp_path("long.csv");
  o.png = temp_path("long.png");
  write_log(o.plot, rows);
  long peak = 0;
  for (auto _ : state) {
    peak = plot_in_child(o);
    if (peak < 0) state.SkipWithError("--plot failed");
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_kb"] = static_cast<double>(peak);
  std::remove(o.plot.c_str());
  std::remove(o.png.c_str());
}
BENCHMARK(BM_PlotLongLog)->Arg(1'000'000)->Arg(10'000'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

DMT_BENCHMARK_MAIN()
