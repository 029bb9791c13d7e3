// What a user should expect from each kernel adapter the emulation knows
// (tests/emu, DMT_EMU_I2C_KIND): the main screen's passes per second, and the
// time of --scan and of --blindscan on the default band.
//
// The pass rate is measured in-process on the real clock: the tool locked to
// a carrier, one monitoring pass after another, each adapter's time per
// transfer slept by the emulation as its profile gives it. --scan and
// --blindscan run the program itself on the virtual clock, which the
// emulated adapter moves by its time per transfer: the virtual time they end
// at is the time they take on that adapter, less the tool's own CPU time
// (about 1 % of a core on an adapter), reported with the real time the run
// took.
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/emulation.h"
#include "monitor/cycle.h"
#include "platform/ports/i2c_adapter.h"
#include "platform/ports/port_i2cdev.h"
#include "platform/runtime/clock.h"
#include "tool_setup.h"

namespace {

const char* const kKinds[] = {"i2c",     "cp2112", "cp2112-v1", "mcp2221", "ft260",      "tiny-usb",
                              "diolan",  "gpio",   "parport",   "bcm2835", "designware"};

using SetKind = void (*)(const char*);
SetKind set_kind() { return reinterpret_cast<SetKind>(dlsym(RTLD_DEFAULT, "dmt_emu_set_i2c_kind")); }

std::string self_dir() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
  const std::string path(self);
  return path.substr(0, path.rfind('/'));
}

// Arg: the profile's index.
void BM_ProfilePass(benchmark::State& state) {
  const char* kind = kKinds[state.range(0)];
  if (!dmt_bench::emulated_ioctls() || !set_kind()) {
    state.SkipWithError("the emulated adapter is not loaded (build with the tests)");
    return;
  }
  state.SetLabel(kind);
  setenv("DMT_EMU_I2C_KIND", kind, 1);  // the sysfs name the tool reads
  set_kind()(kind);
  platform::reset_clock(platform::ClockKind::Real);
  std::string error;
  auto adapter = platform::open_i2cdev("/dev/i2c-0", &error);
  if (!adapter) {
    state.SkipWithError(error.c_str());
    return;
  }
  platform::set_i2c_adapter(std::move(adapter));
  start_globals(27500000);
  delay_const = 0;
  program_module(1000e6);
  for (int i = 0; i < 3; ++i) dsp_mong();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) dsp_mong();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["passes_per_s"] = static_cast<double>(state.iterations()) / s;
  platform::set_i2c_adapter(nullptr);
  set_kind()("i2c");
}
BENCHMARK(BM_ProfilePass)->DenseRange(0, std::size(kKinds) - 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

// The program under the emulation on the virtual clock; the emulation's
// figures of the run ("elapsed_ms E transfers T adapter_ms A"), false when it
// did not end with status 0.
bool run_tool(const char* kind, const std::vector<std::string>& mode, double* elapsed_ms, double* transfers) {
  const std::string dir = self_dir();
  const std::string stats = "/tmp/dmt31k-bench-" + std::to_string(getpid()) + ".txt";
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("LD_PRELOAD", (dir + "/../emu/libdmt_emu.so").c_str(), 1);
    setenv("DMT_EMU_I2C_KIND", kind, 1);
    setenv("DMT_EMU_I2C_STATS", stats.c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    const std::string bin = dir + "/../dmt31k";
    std::vector<std::string> args{bin, "--port=i2c:/dev/i2c-0", "--clock=virtual", "--yes"};
    args.insert(args.end(), mode.begin(), mode.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::ifstream in(stats);
  std::string k1, k2;
  in >> k1 >> *elapsed_ms >> k2 >> *transfers;
  std::remove(stats.c_str());
  return k1 == "elapsed_ms";
}

// Args: the profile's index, then 0 for --scan, 1 for --blindscan.
void BM_ProfileMode(benchmark::State& state) {
  const char* kind = kKinds[state.range(0)];
  const bool blind = state.range(1) == 1;
  state.SetLabel(std::string(kind) + (blind ? " --blindscan" : " --scan"));
  const std::vector<std::string> mode = blind ? std::vector<std::string>{"--blindscan"} : std::vector<std::string>{"--scan"};
  double elapsed_ms = 0, transfers = 0;
  for (auto _ : state)
    if (!run_tool(kind, mode, &elapsed_ms, &transfers)) {
      state.SkipWithError("the run failed (is the program built beside the benchmarks?)");
      return;
    }
  state.counters["adapter_s"] = elapsed_ms / 1000.0;  // as long as it takes on that adapter
  state.counters["transfers"] = transfers;
}
BENCHMARK(BM_ProfileMode)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kKinds) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  dmt_bench::preload_emulation(argv);
  return dmt_bench::run(argc, argv);
}
