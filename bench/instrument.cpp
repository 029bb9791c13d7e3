// The instrument port against the monitoring pass, on the built tool
// (`dmt31k --headless --serve=127.0.0.1:0` on the simulated module, real
// clock), as ratios:
//   - a query's round trip / the pass time, median and p99 (FETC?, answered
//     from the boards, and REG?, which waits for the bus between passes);
//   - the pass rate with eight clients each sending FETC? 100 times a second
//     / the pass rate without them;
//   - how far READ:SUMM? 10 misses 10 s, in passes;
//   - under each flood one client can send (REG:DUMP? 50000 times in one
//     go, FREQ 300 times, SWE? ten times), the pass rate / the quiet bench's
//     and another client's FETC? round trip in passes (median, p99).
// The tool is found beside the benchmark's folder (build/dmt31k), or in $DMT31K.
#include <benchmark/benchmark.h>

#include "bench/quiet_main.h"
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Each benchmark starts its own child process of the tool, talks to it over loopback TCP in
// newline-ended queries, and reports its own measurements as counters. Tool owns the process, its
// scratch folder and the port number read from the child's stderr. Client owns one connection to
// that port, so a Tool has to exist first and outlive it. Pass rates come either from a summary
// answer over a connection, or from the rows of the CSV log when no client should be disturbing
// the tool.
extern char** environ;

namespace {

using steady = std::chrono::steady_clock;

// The two parent_path() calls drop the program's name and then its folder:
// /x/build/bench/instrument gives /x/build/dmt31k.
std::string tool_path() {
  if (const char* p = std::getenv("DMT31K")) return p;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "dmt31k").string();
}

// The remainder drops the date and keeps UTC seconds since midnight, the scale the log's
// timestamps are reduced to.
double day_seconds(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return static_cast<double>(ms % 86400000) / 1000.0;
}

class Tool {
 public:
  Tool() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/dmt31k-bench-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp");
    dir_ = folder;
    const std::string err = dir_ + "/stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The relative --log name below lands in the scratch folder because the child changes to it
    // before it starts.
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    // Port 0 lets the kernel choose a free port, which is why the real number must be read back
    // from stderr.
    std::string bin = tool_path(), a1 = "--headless", a2 = "--serve=127.0.0.1:0", a3 = "--log=passes.csv";
    char* argv[] = {bin.data(), a1.data(), a2.data(), a3.data(), nullptr};
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, environ) != 0) throw std::runtime_error("spawn " + bin);
    posix_spawn_file_actions_destroy(&fa);
    // Up to 500 looks 20 ms apart, about 10 s in all; the file is reopened and read from its start
    // each time.
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::ifstream in(err);
      std::string line;
      // The text searched for is 18 characters long, so the port's digits begin at offset 18 from
      // the match.
      while (std::getline(in, line))
        if (auto at = line.find("SCPI on 127.0.0.1:"); at != std::string::npos) port_ = std::stoi(line.substr(at + 18));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ == 0) throw std::runtime_error("the tool announced no port");
  }
  // Waiting for the child to exit reaps it and ensures it no longer writes to the folder when that
  // is removed.
  ~Tool() {
    kill(pid_, SIGTERM);
    int ws = 0;
    waitpid(pid_, &ws, 0);
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }

  // Monitoring rows of the log between two wall-clock times, per second
  // (the log is flushed once a second: wait past `to` before asking).
  double passes_per_second(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) const {
    std::ifstream in(dir_ + "/passes.csv");
    std::string line;
    long rows = 0;
    const double a = day_seconds(from), b = day_seconds(to);
    while (std::getline(in, line)) {
      // A pass's row has an empty event cell (the 17th; the margin and the
      // level may follow it).
      std::vector<std::string> cells(1);
      for (const char ch : line) {
        if (ch == ',') cells.emplace_back();
        else cells.back().push_back(ch);
      }
      if (cells.size() < 17 || !cells[16].empty()) continue;
      const auto c1 = line.find(','), c2 = line.find(',', c1 + 1);
      if (c1 == std::string::npos || c2 == std::string::npos || c2 - c1 < 20) continue;
      const std::string utc = line.substr(c1 + 1, c2 - c1 - 1);  // 2026-12-24T23:42:06.257Z
      const double t = std::stoi(utc.substr(11, 2)) * 3600.0 + std::stoi(utc.substr(14, 2)) * 60.0 + std::stod(utc.substr(17, 6));
      if (t >= a && t < b) ++rows;
    }
    return static_cast<double>(rows) / (b - a);
  }

 private:
  std::string dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Client() { close(fd_); }
  int fd() const { return fd_; }
  std::string query(const std::string& q) {
    const std::string line = q + "\n";
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("send");
    while (true) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string out = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return out;
      }
      char b[4096];
      const ssize_t n = recv(fd_, b, sizeof b, 0);
      if (n <= 0) throw std::runtime_error("closed");
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

// "passes": N and "seconds": S of a READ:SUMM? answer.
double number_after(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + json);
  // The 4 covers two quotes, the colon and the space; for "passes" the number starts 10 characters
  // after the match.
  return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

// Blocks while the tool gathers its summary, then divides by the seconds the tool reports, not by
// those requested.
double pass_rate(Client& c, double seconds) {
  const std::string j = c.query("READ:SUMM? " + std::to_string(seconds));
  return number_after(j, "passes") / number_after(j, "seconds");
}

// Sorts its own copy and takes the lower rank without interpolation: of 400 values, p 0.99 gives
// index 395 and p 0.5 index 199. The vector must not be empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_QueryRoundTripOverPassTime(benchmark::State& state) {
  Tool tool;
  Client c(tool.port());
  c.query("*OPC?");  // waits for the start-up
  for (auto _ : state) {
    const double pass_s = 1.0 / pass_rate(c, 3);
    for (const char* q : {"FETC?", "REG? 0"}) {
      std::vector<double> ratios;
      for (int i = 0; i < 400; ++i) {
        const auto t0 = steady::now();
        benchmark::DoNotOptimize(c.query(q));
        ratios.push_back(std::chrono::duration<double>(steady::now() - t0).count() / pass_s);
        std::this_thread::sleep_for(std::chrono::microseconds(1500 + 37 * (i % 97)));  // arrive anywhere in a pass
      }
      const std::string name = q[0] == 'F' ? "fetc" : "reg";
      state.counters[name + "_rt_over_pass_median"] = percentile(ratios, 0.5);
      state.counters[name + "_rt_over_pass_p99"] = percentile(ratios, 0.99);
    }
    state.counters["pass_ms"] = pass_s * 1e3;
  }
}
BENCHMARK(BM_QueryRoundTripOverPassTime)->Iterations(1)->Unit(benchmark::kSecond);

// Windows without and with the load alternate, so that a machine whose own
// load drifts weighs on both alike.
void BM_EightClientsAt100PerSecondOverPassRate(benchmark::State& state) {
  using wall = std::chrono::system_clock;
  constexpr int kRounds = 4;
  constexpr auto kWindow = std::chrono::seconds(3);
  Tool tool;
  {
    Client c(tool.port());
    c.query("*OPC?");  // past the start-up; then no client until the load
  }
  for (auto _ : state) {
    std::vector<std::pair<wall::time_point, wall::time_point>> alone, loaded;
    long answered_total = 0;
    for (int round = 0; round < kRounds; ++round) {
      const auto a0 = wall::now();
      std::this_thread::sleep_for(kWindow);
      alone.push_back({a0, wall::now()});
      std::atomic<bool> stop{false};
      std::atomic<long> answered{0};
      std::vector<std::thread> load;
      for (int k = 0; k < 8; ++k) {
        load.emplace_back([&, k] {
          Client l(tool.port());
          auto next = steady::now() + std::chrono::microseconds(1250 * k);
          while (!stop) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(10);
            l.query("FETC?");
            ++answered;
          }
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const long before = answered;
      const auto l0 = wall::now();
      std::this_thread::sleep_for(kWindow);
      loaded.push_back({l0, wall::now()});
      answered_total += answered - before;
      stop = true;
      for (auto& t : load) t.join();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the log's last second flushed
    double alone_rate = 0, loaded_rate = 0;
    for (const auto& [from, to] : alone) alone_rate += tool.passes_per_second(from, to) / kRounds;
    for (const auto& [from, to] : loaded) loaded_rate += tool.passes_per_second(from, to) / kRounds;
    state.counters["alone_passes_per_s"] = alone_rate;
    state.counters["loaded_over_alone_pass_rate"] = loaded_rate / alone_rate;
    state.counters["slowdown_pct"] = (1 - loaded_rate / alone_rate) * 100;
    state.counters["fetc_per_s"] = static_cast<double>(answered_total) / (kRounds * 3.0);
  }
}
BENCHMARK(BM_EightClientsAt100PerSecondOverPassRate)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Summary10sMissInPasses(benchmark::State& state) {
  Tool tool;
  Client c(tool.port());
  c.query("*OPC?");  // past the start-up
  for (auto _ : state) {
    const double pass_s = 1.0 / pass_rate(c, 2);
    const auto t0 = steady::now();
    const std::string j = c.query("READ:SUMM? 10");
    const double took = std::chrono::duration<double>(steady::now() - t0).count();
    state.counters["took_s"] = took;
    state.counters["miss_in_passes"] = (took - 10.0) / pass_s;
    state.counters["reported_seconds"] = number_after(j, "seconds");
  }
}
BENCHMARK(BM_Summary10sMissInPasses)->Iterations(1)->Unit(benchmark::kSecond);

// The flood: one client sends its lines as fast as the tool takes them (a
// thread, as the socket fills), and is reset at the end, so its rest is
// dropped. Meanwhile another client asks FETC? every few milliseconds.
struct FloodFigures {
  double pass_rate = 0;
  std::vector<double> fetc_s;
};

FloodFigures flood(Tool& tool, const std::string& line, int count, std::chrono::seconds window) {
  using wall = std::chrono::system_clock;
  std::string burst;
  for (int i = 0; i < count; ++i) burst += line + "\n";
  std::unique_ptr<Client> flooder;
  std::thread sender;
  if (count > 0) {
    flooder = std::make_unique<Client>(tool.port());
    sender = std::thread([fd = flooder->fd(), &burst] {
      std::size_t done = 0;
      while (done < burst.size()) {
        const ssize_t n = send(fd, burst.data() + done, burst.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;  // reset at the end of the window
        done += static_cast<std::size_t>(n);
      }
    });
  }
  FloodFigures f;
  Client other(tool.port());
  const auto from = wall::now();
  const auto until = steady::now() + window;
  for (int i = 0; steady::now() < until; ++i) {
    const auto t0 = steady::now();
    benchmark::DoNotOptimize(other.query("FETC?"));
    f.fetc_s.push_back(std::chrono::duration<double>(steady::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::microseconds(3000 + 37 * (i % 97)));  // anywhere in a pass
  }
  const auto to = wall::now();
  if (flooder) {
    const linger reset{1, 0};
    setsockopt(flooder->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    shutdown(flooder->fd(), SHUT_RDWR);  // wakes the sender; the close resets
    sender.join();
    flooder.reset();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the log's last second flushed
  f.pass_rate = tool.passes_per_second(from, to);
  return f;
}

// Each flood from its start, over a window long enough to hold what its
// commands may take of it: the clients' bus work is bounded as a part of the
// time, so a sweep lent at once is paid back by the passes after it.
void BM_FloodsOverQuietBench(benchmark::State& state) {
  struct Load {
    const char* name;
    const char* line;
    int count;
  };
  const Load loads[] = {{"regdump", "REG:DUMP?", 50000}, {"freq", "FREQ 1500.3", 300}, {"swe", "SWE? 1400,1600,2", 10}};
  constexpr auto kWindow = std::chrono::seconds(30);
  Tool tool;
  {
    Client c(tool.port());
    c.query("*OPC?");  // past the start-up
  }
  for (auto _ : state) {
    const FloodFigures quiet = flood(tool, "", 0, std::chrono::seconds(10));
    const double pass_s = 1.0 / quiet.pass_rate;
    state.counters["quiet_passes_per_s"] = quiet.pass_rate;
    state.counters["quiet_fetc_p99_passes"] = percentile(quiet.fetc_s, 0.99) / pass_s;
    for (const Load& l : loads) {
      const FloodFigures f = flood(tool, l.line, l.count, kWindow);
      const std::string n = l.name;
      state.counters[n + "_pass_rate_over_quiet"] = f.pass_rate / quiet.pass_rate;
      state.counters[n + "_fetc_median_passes"] = percentile(f.fetc_s, 0.5) / pass_s;
      state.counters[n + "_fetc_p99_passes"] = percentile(f.fetc_s, 0.99) / pass_s;
    }
  }
}
BENCHMARK(BM_FloodsOverQuietBench)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return dmt_bench::run(argc, argv); }
