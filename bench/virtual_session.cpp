// The scripted 72-second session of bench/whole_runs.sh (title, diagnosis with
// the calibration, then a minute of the main screen), headless on the virtual
// clock: clock seconds per real second, and how many accesses per second the
// simulated port answers meanwhile. Each run is a child process, since the
// end of a key script ends the process.
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/options.h"
#include "app/sim_setup.h"
#include "control/main_menu.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "platform/runtime/clock.h"
#include "platform/screen/keyscript.h"
#include "platform/ports/port.h"
#include "platform/runtime/run.h"
#include "platform/screen/window.h"
#include "tuner/paths.h"
#include "tuner/sp5659.h"

namespace {

// The waits add up to the 72 seconds: 12000 ms before Enter, 60000 ms after it.
constexpr char kSession[] = "wait 12000\nkey Enter\nwait 60000\n";

// Counts the port accesses on their way to the module.
class CountingPort final : public platform::PortBackend {
 public:
  // Takes ownership of the wrapped port, so the module lives exactly as long as this wrapper.
  explicit CountingPort(std::unique_ptr<platform::PortBackend> inner) : inner_(std::move(inner)) {}
  void out(unsigned addr, uint8_t value) override {
    ++accesses;
    inner_->out(addr, value);
  }
  uint8_t in(unsigned addr) override {
    ++accesses;
    return inner_->in(addr);
  }
  // A table lookup, not a port access, so it is passed on uncounted.
  uint16_t bios_lpt(int index) override { return inner_->bios_lpt(index); }
  uint64_t accesses = 0;

 private:
  std::unique_ptr<platform::PortBackend> inner_;
};

struct Figures {
  uint64_t accesses = 0;
  uint64_t clock_us = 0;  // virtual
  uint64_t real_ns = 0;
};

// The child: the tool as main() wires it for `--headless --keys=FILE`.
[[noreturn]] void run_session(const std::string& keys, int report_fd) {
  // Taken before the set-up, so the real time includes option parsing and building the module, but
  // not the fork.
  const auto t0 = std::chrono::steady_clock::now();
  // Named strings, because argv points into their buffers and they must outlive every use of it.
  std::string keys_arg = "--keys=" + keys, name = "dmt31k", headless = "--headless";
  char* argv[] = {name.data(), headless.data(), keys_arg.data(), nullptr};
  app::Options options;
  std::string error;
  // Exit codes 3 to 7 tell the failing steps apart; the parent only checks for nonzero. _Exit
  // skips the exit handlers and stdio flushing.
  if (!app::parse_options(3, argv, options, error)) std::_Exit(3);
  gval_init();
  setharderr();
  pll5659.set_u_send(s0299_5659_send);
  pll5659.set_u_rd(s0299_5659_rd);
  int speed = 1;
  read_start_options(3, argv, speed);
  platform::use_clock(platform::ClockKind::Virtual);
  if (!platform::load_key_script(options.keys, &error)) std::_Exit(4);
  auto module = app::build_sim(options, &error);
  if (!module) std::_Exit(5);
  // Kept before ownership moves into the wrapper; the command handler below still needs the module
  // itself.
  sim::Module* raw = module.get();
  auto counting = std::make_unique<CountingPort>(std::move(module));
  CountingPort* counter = counting.get();
  platform::set_port_backend(std::move(counting));
  platform::set_sim_handler([raw](const std::string& what, std::string* why) { return raw->command(what, why); });
  // The figures leave from this hook because the end of the key script ends the process inside
  // run_tool. The counter points into the port backend, so it is read before the backend is
  // dropped.
  platform::at_end_of_run([counter, t0, report_fd] {
    const Figures f{counter->accesses, platform::now_us(),
                    static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - t0)
                                              .count())};
    // Raw bytes suffice, since the forked parent has the same struct layout, and so few fit in the
    // pipe without waiting for the reader.
    if (write(report_fd, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) std::_Exit(6);
    platform::set_port_backend(nullptr);
  });
  if (!platform::open_window({true, 0}, &error)) std::_Exit(7);
  run_tool(speed);
  platform::run_cleanups();
  std::exit(0);
}

void BM_ScriptedSessionVirtualClock(benchmark::State& state) {
  // A writable array, since mkdtemp replaces the X's in place.
  char dir[] = "/tmp/dmt31k-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string keys = std::string(dir) + "/session.keys";
  // The temporary stream closes at the end of this statement, so the script is on disk before the
  // first fork.
  std::ofstream(keys) << kSession;
  Figures sum;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    // Empties the stdio buffers first; otherwise the child would inherit pending text and print it
    // a second time on exit.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      run_session(keys, fds[1]);
    }
    // The parent's copy of the write end has to go before the read, or a child that dies without
    // writing would leave the read blocked instead of at end of file.
    close(fds[1]);
    Figures f;
    const bool got = read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Both checks are needed: the figures are sent before the child's clean-up, so a failure after
    // that shows only in the status.
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the session did not run to its end");
      break;
    }
    sum.accesses += f.accesses;
    sum.clock_us += f.clock_us;
    sum.real_ns += f.real_ns;
  }
  // Reached after a failed run too; the file goes first because rmdir needs an empty folder.
  std::remove(keys.c_str());
  rmdir(dir);
  // No run delivered figures, and the rates below would divide by zero.
  if (sum.real_ns == 0) return;
  const double real_s = static_cast<double>(sum.real_ns) * 1e-9;
  state.counters["clock_s"] = static_cast<double>(sum.clock_us) * 1e-6 / static_cast<double>(state.iterations());
  // A ratio of totals, not a mean of ratios: 360 clock seconds in 2 real seconds give 180.
  state.counters["clock_per_real"] = static_cast<double>(sum.clock_us) * 1e-6 / real_s;
  state.counters["port_Macc_per_s"] = static_cast<double>(sum.accesses) * 1e-6 / real_s;
}
BENCHMARK(BM_ScriptedSessionVirtualClock)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

DMT_BENCHMARK_MAIN()
