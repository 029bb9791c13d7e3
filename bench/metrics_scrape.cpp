// The metrics page's cost to the monitor, as ratios: the CPU time the tool's
// own thread spends on one scrape (accepting, reading the request, making
// the page, writing it; with a new connection each time, or one kept as
// Prometheus keeps it) against the time of one monitoring pass, and the pass rate with a
// client scraping ten times a second against the rate without, interleaved
// on the real clock so that the machine's load falls on both alike. The
// passes are measured twice: paced by the error counting period as the tool
// runs them, and with NOE 0 (no wait: every pass all bus and work, the
// shortest pass a scrape can be compared with).
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "app/noui_setup.h"
#include "app/options.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "metrics/exporter.h"
#include "metrics/server.h"
#include "monitor/cycle.h"
#include "platform/runtime/clock.h"
#include "platform/screen/keyboard.h"
#include "platform/ports/port.h"
#include "sim/module.h"
#include "stv0299/stv0299.h"
#include "tuner/paths.h"
#include "tuner/sp5659.h"
#include "../tests/metrics/http_client.h"
#include "tool_setup.h"

namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t0) { return std::chrono::duration<double>(steady::now() - t0).count(); }

// The module set up as the tool leaves it, locked on 1500.3 MHz, the page
// listening on a free loopback port and given its turns in the waits.
bool set_up(bool no_wait, std::string* error) {
  if (!set_up_as_measure(false)) {
    *error = "the module did not set up";
    return false;
  }
  if (no_wait) noe(0);
  if (!metrics::start_exporter({"127.0.0.1", 0}, {"sim", "bench", ""}, error)) return false;
  platform::run_unattended();  // the waits give the services their turn
  for (int i = 0; i < 40; ++i) dsp_mong();
  return true;
}

void tear_down() {
  metrics::stop_exporter();
  platform::set_port_backend(nullptr);
}

double pass_seconds() {
  const auto t0 = steady::now();
  dsp_mong();
  return seconds_since(t0);
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One scrape served by hand: the client on its own thread, the CPU time of
// the server's run() on this thread summed until the answer is out.
double scrape_seconds(metrics::Server& server, KeptConnection* kept) {
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread client([&] {
    ok = kept ? kept->scrape() : http_status(http_request(server.port(), "GET", "/metrics")) == 200;
    done = true;
  });
  double busy = 0;
  while (!done) {
    pollfd p{server.fd(), POLLIN, 0};
    if (::poll(&p, 1, 1) > 0) {
      const double t0 = thread_cpu_seconds();
      server.run();
      busy += thread_cpu_seconds() - t0;
    }
  }
  client.join();
  if (!ok) std::abort();
  return busy;
}

// Arg 0: the pass paced as the tool runs it, or NOE 0; arg 1: a new
// connection per scrape, or one kept.
void BM_ScrapeAgainstPass(benchmark::State& state) {
  std::string error;
  if (!set_up(state.range(0) == 1, &error)) {
    state.SkipWithError(error.c_str());
    tear_down();
    return;
  }
  metrics::Server& server = *metrics::exporter_server();
  std::unique_ptr<KeptConnection> kept;
  if (state.range(1) == 1) kept = std::make_unique<KeptConnection>(server.port());
  double passes = 0, scrapes = 0;
  long n = 0;
  for (auto _ : state) {
    passes += pass_seconds();
    scrapes += scrape_seconds(server, kept.get());
    ++n;
  }
  state.counters["pass_us"] = passes / n * 1e6;
  state.counters["scrape_cpu_us"] = scrapes / n * 1e6;
  state.counters["scrape_per_pass"] = scrapes / passes;
  state.SetLabel(std::string(state.range(0) == 1 ? "NOE 0, no wait" : "paced by the counting period") +
                 (kept ? ", connection kept" : ", new connection"));
  kept.reset();
  tear_down();
}
BENCHMARK(BM_ScrapeAgainstPass)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Scrapes back to back on a kept connection, no pass between: the cost
// with the server's code and data in the caches (after a pass they are not,
// which is what BM_ScrapeAgainstPass measures).
void BM_ScrapeBackToBack(benchmark::State& state) {
  std::string error;
  if (!set_up(false, &error)) {
    state.SkipWithError(error.c_str());
    tear_down();
    return;
  }
  metrics::Server& server = *metrics::exporter_server();
  KeptConnection kept(server.port());
  double scrapes = 0;
  long n = 0;
  for (auto _ : state) {
    scrapes += scrape_seconds(server, &kept);
    ++n;
  }
  state.counters["scrape_cpu_us"] = scrapes / n * 1e6;
  tear_down();
}
BENCHMARK(BM_ScrapeBackToBack)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Passes for `seconds` of real time; a client scraping `per_second` times
// a second meanwhile (0: none). Passes per second.
double pass_rate(double seconds, int per_second, uint16_t port) {
  std::atomic<bool> stop{false}, finished{per_second == 0};
  std::atomic<long> failed{0};
  std::thread client;
  if (per_second > 0) {
    client = std::thread([&] {
      const auto period = std::chrono::microseconds(1000000 / per_second);
      auto next = steady::now();
      KeptConnection kept(port);  // as Prometheus scrapes
      while (!stop) {
        if (!kept.scrape()) ++failed;
        next += period;
        std::this_thread::sleep_until(next);
      }
      finished = true;
    });
  }
  long n = 0;
  const auto t0 = steady::now();
  while (seconds_since(t0) < seconds) {
    dsp_mong();
    ++n;
  }
  const double rate = n / seconds_since(t0);
  stop = true;
  while (!finished) dsp_mong();  // its last scrape is answered in a pass's wait
  if (client.joinable()) client.join();
  if (failed != 0) std::abort();
  return rate;
}

void BM_PassRateWhileScraped(benchmark::State& state) {
  std::string error;
  if (!set_up(state.range(0) == 1, &error)) {
    state.SkipWithError(error.c_str());
    tear_down();
    return;
  }
  const uint16_t port = metrics::exporter_server()->port();
  double quiet = 0, scraped = 0;
  for (auto _ : state) {
    // Interleaved halves of a second each, both orders.
    quiet += pass_rate(0.5, 0, port);
    scraped += pass_rate(0.5, 10, port);
    scraped += pass_rate(0.5, 10, port);
    quiet += pass_rate(0.5, 0, port);
  }
  state.counters["passes_per_s"] = quiet / (2.0 * state.iterations());
  state.counters["scraped_per_s"] = scraped / (2.0 * state.iterations());
  state.counters["slowdown"] = 1.0 - scraped / quiet;
  state.SetLabel(state.range(0) == 1 ? "NOE 0, no wait" : "paced by the counting period");
  tear_down();
}
BENCHMARK(BM_PassRateWhileScraped)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FormatPage(benchmark::State& state) {
  std::string error;
  if (!set_up(false, &error)) {
    state.SkipWithError(error.c_str());
    tear_down();
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string page = metrics::current_page();
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  tear_down();
}
BENCHMARK(BM_FormatPage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return dmt_bench::run(argc, argv); }
