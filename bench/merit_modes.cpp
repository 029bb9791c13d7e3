// The figures of merit as whole runs on the virtual clock, set-up included,
// as a user starts them: --threshold for five carriers of the five code rates,
// --lock-stats=100 (a 3/4 carrier 0.5 dB over its lock threshold, so that
// some tries wait out the timeout), and the default 15 x 15 x 5 capture map.
// Per run: the wall time, the clock time it stands for (what the same run
// takes on the real clock, where every wait is waited), and their ratio.
// Each run is a child process, as main() wires it, since a mode's run keeps
// the tool's globals.
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/capture.h"
#include "app/lock_stats.h"
#include "app/options.h"
#include "app/session.h"
#include "app/threshold.h"
#include "platform/runtime/clock.h"

namespace {

struct Figures {
  uint64_t clock_us = 0;  // virtual, from the start of the run
  uint64_t wall_ns = 0;
  int status = -1;
};

// The child: the mode as main() runs it, stdout thrown away.
[[noreturn]] void run_mode(std::vector<std::string> args, int report_fd) {
  const auto t0 = std::chrono::steady_clock::now();
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) std::_Exit(20);
  args.insert(args.begin(), "dmt31k");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());
  app::Options options;
  std::string error;
  if (!app::parse_options(argc, argv.data(), options, error)) std::_Exit(21);
  int speed = 1;
  if (app::start_run(options, argc, argv.data(), speed)) std::_Exit(22);
  const uint64_t clock0 = platform::now_us();
  int status = -1;
  switch (options.mode) {
    case app::Options::Mode::Threshold: status = app::run_threshold(options, speed, app::sim_command()); break;
    case app::Options::Mode::LockStats: status = app::run_lock_stats(options, speed); break;
    case app::Options::Mode::Capture: status = app::run_capture(options, speed); break;
    default: std::_Exit(23);
  }
  const Figures f{platform::now_us() - clock0,
                  static_cast<uint64_t>(
                      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()),
                  status};
  if (write(report_fd, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) std::_Exit(24);
  std::_Exit(0);
}

void whole_run(benchmark::State& state, const std::vector<std::string>& args) {
  char dir[] = "/tmp/dmt31k-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  Figures sum;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (chdir(dir) != 0) std::_Exit(25);
      run_mode(args, fds[1]);
    }
    close(fds[1]);
    Figures f;
    const bool got = read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    close(fds[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (!got || !WIFEXITED(ws) || WEXITSTATUS(ws) != 0 || f.status != 0) {
      state.SkipWithError("the run did not end with status 0");
      break;
    }
    sum.clock_us += f.clock_us;
    sum.wall_ns += f.wall_ns;
  }
  rmdir(dir);
  if (sum.wall_ns == 0) return;
  const double n = static_cast<double>(state.iterations());
  const double wall_s = static_cast<double>(sum.wall_ns) * 1e-9 / n, clock_s = static_cast<double>(sum.clock_us) * 1e-6 / n;
  state.counters["wall_s"] = wall_s;
  state.counters["clock_s"] = clock_s;  // the real clock's duration of the same run
  state.counters["clock_per_wall"] = clock_s / wall_s;
}

void BM_ThresholdFiveCodeRates(benchmark::State& state) {
  whole_run(state, {"--threshold=1000.2:27.5,1500.3:21.096,1750:5,2000.1:21.096,1200:10",
                    "--sim-carriers=1000.2:27.5:1/2:9;1500.3:21.096:2/3:9;1750:5:3/4:10;2000.1:21.096:5/6:11;1200:10:7/8:12",
                    "--clock=virtual"});
}
BENCHMARK(BM_ThresholdFiveCodeRates)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LockStats100(benchmark::State& state) {
  whole_run(state, {"--lock-stats=100", "--freq=1500.3", "--sim-carriers=1500.3:21.096:3/4:4.5", "--sim-seed=3",
                    "--clock=virtual"});
}
BENCHMARK(BM_LockStats100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CaptureMap15x15x5(benchmark::State& state) {
  whole_run(state, {"--capture", "--freq=1500", "--sr=27.5", "--sim-carriers=1500:27.5:3/4:9", "--clock=virtual"});
}
BENCHMARK(BM_CaptureMap15x15x5)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

DMT_BENCHMARK_MAIN()
