// The page of a real run: the built tool on the simulated module, scraped as
// Prometheus scrapes it, checked by promtool, by a real Prometheus server,
// and under clients that misbehave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "running.h"
#include "support/environment.h"

namespace {

// The carrier the tool starts on (1500 MHz, 21.096 MBaud), with an Es/N0
// of its own so the test sees it measured, not a default.
constexpr double kEsN0 = 7.5;
// The last field repeats kEsN0 as text; change the two together, or the SNR checks compare with
// the wrong figure.
const std::string kCarrier = "--sim-carriers=1500.3:21.096:3/4:7.5";

// The stream is a temporary, so the file is flushed and closed when the statement ends, before any
// child process opens it.
void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A failed exchange gives "", in which sample finds nothing. Polling can therefore call this
// before the server is ready and simply try again.
std::string scrape(uint16_t port) { return http_body(http_request(port, "GET", "/metrics")); }

// As a scraper that asks for OpenMetrics (Prometheus' own Accept header).
std::string scrape_open_metrics(uint16_t port) {
  return http_body(http_exchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAccept: "
                                       "application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
                                       "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1\r\n\r\n"));
}

// A sample's value by its full name with labels, NAN when absent.
double sample(const std::string& page, const std::string& series) {
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, series.size() + 1, series + " ") == 0) return std::stod(line.substr(series.size() + 1));
  // NAN equals nothing, so a test such as sample(...) == 0 is false for an absent series. Absence
  // itself has to be checked with isnan.
  return NAN;
}

// These are matched as text against the page, so the labels must stand in the order the page
// writes them, port before stage.
const std::string kFrame = R"(dmt31k_lock{port="sim",stage="frame"})";
const std::string kUp = R"(dmt31k_up{port="sim"})";
const std::string kPasses = R"(dmt31k_monitor_passes_total{port="sim"})";
const std::string kSnr = R"(dmt31k_snr_decibels{port="sim"})";

// Each call overwrites the same page.txt in the test's own directory. status receives what pclose
// returns, which is 0 only when the command ran and accepted the page.
std::string promtool(const TempDir& dir, const std::string& page, int* status) {
  write(dir.file("page.txt"), page);
  std::FILE* p = popen(("promtool check metrics < " + dir.file("page.txt") + " 2>&1").c_str(), "r");
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  *status = pclose(p);
  return out;
}

// The tool on the real clock with its page and its instrument port on free
// ports, following the key script `keys`; waits until both are told. The
// instrument port changes the simulated module as soon as the test has seen
// what it waits for, instead of at times fixed in the key script.
// With quick_start, the test setting that takes the diagnosis's screen
// pauses in no real time (the simulated module needs none to settle).
enum class Start { Quick, Paced };
struct Tool {
  Running run;
  uint16_t port = 0;
  uint16_t scpi_port = 0;
  Tool(const TempDir& dir, const std::string& keys, std::vector<std::string> extra = {}, Start start = Start::Quick)
      : run(DMT_BINARY, args(dir, keys, std::move(extra)), dir.path, "dmt31k",
            start == Start::Quick ? std::vector<std::string>{"DMT_TEST_QUICK_START=1"} : std::vector<std::string>{}) {
    eventually(20, [&] {
      port = told_port(run);
      std::smatch m;
      const std::string err = run.err();
      static const std::regex scpi(R"(SCPI on 127\.0\.0\.1:([0-9]+))");
      if (std::regex_search(err, m, scpi)) scpi_port = static_cast<uint16_t>(std::stoi(m[1]));
      return (port != 0 && scpi_port != 0) || !run.alive();
    });
  }
  static std::vector<std::string> args(const TempDir& dir, const std::string& keys, std::vector<std::string> extra) {
    write(dir.file("run.keys"), keys);
    std::vector<std::string> a{"--headless", "--keys=run.keys", "--metrics=127.0.0.1:0", "--serve=127.0.0.1:0",
                               kCarrier};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // A key script's `sim` change, done once a pass shows it (*OPC?); true
  // when the tool answered "1".
  bool sim(const std::string& change) const {
    const int fd = connect_loopback(scpi_port, 30);
    if (fd < 0) return false;
    send_all(fd, "SIM \"" + change + "\"\n*OPC?\n");
    std::string got;
    char buf[256];
    while (got.find('\n') == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got == "1\n";
  }
};

TEST(MetricsRun, PageInEveryStatePassesPromtool) {
  TempDir dir;
  // Each state is brought about once the one before it has been checked.
  // The start-up as a user's (its pauses in real time): the page is there
  // before the first pass.
  Tool tool(dir, "key Enter\nwait 600000\n", {}, Start::Paced);
  ASSERT_NE(tool.port, 0) << tool.run.err();
  ASSERT_NE(tool.scpi_port, 0) << tool.run.err();
  struct State {
    const char* name;
    const char* change;  // the simulated module's change that brings it, "" for none
    std::function<bool(const std::string&)> holds;
    std::string page;
  };
  // The last state holds once a million bits have been counted since the
  // start, so that the error ratio they give is near the gauge's.
  std::vector<State> states{
      {"before the first pass", "", [](const std::string& p) { return sample(p, kPasses) == 0; }, ""},
      {"locked", "", [](const std::string& p) { return sample(p, kFrame) == 1; }, ""},
      {"carrier off", "carrier off", [](const std::string& p) { return sample(p, kFrame) == 0; }, ""},
      {"locked again", "carrier on", [](const std::string& p) { return sample(p, kFrame) == 1; }, ""},
      {"demodulator failed", "demod off", [](const std::string& p) { return sample(p, kUp) == 0; }, ""},
      {"recovered", "demod on", [](const std::string& p) {
         return sample(p, kUp) == 1 && sample(p, kFrame) == 1 && sample(p, R"(dmt31k_bit_count_total{port="sim"})") > 1e6;
       }, ""},
  };
  for (auto& s : states) {
    if (*s.change) {
      ASSERT_TRUE(tool.sim(s.change)) << s.name << ": " << tool.run.err();
    }
    ASSERT_TRUE(eventually(30, [&] { return s.holds(s.page = scrape(tool.port)); })) << s.name << ":\n" << s.page;
    int status = -1;
    const std::string said = promtool(dir, s.page, &status);
    EXPECT_EQ(status, 0) << s.name << ":\n" << said << s.page;
    EXPECT_EQ(said, "") << s.name;
    // The same state in OpenMetrics: its units, its end, and the checker too.
    const std::string open = scrape_open_metrics(tool.port);
    EXPECT_TRUE(open.ends_with("\n# EOF\n")) << s.name << ":\n" << open;
    if (s.page.find("dmt31k_symbol_rate_baud{") != std::string::npos) {
      EXPECT_NE(open.find("# UNIT dmt31k_symbol_rate_baud baud\n"), std::string::npos) << open;
    }
    EXPECT_EQ(s.page.find("# UNIT"), std::string::npos) << "the text format has no units";
    const std::string open_said = promtool(dir, open, &status);
    EXPECT_EQ(status, 0) << s.name << ":\n" << open_said << open;
    EXPECT_EQ(open_said, "") << s.name;
  }
  const auto& before = states[0].page;
  EXPECT_TRUE(std::isnan(sample(before, kFrame))) << before;
  EXPECT_TRUE(std::isnan(sample(before, kSnr))) << before;
  EXPECT_NEAR(sample(states[1].page, kSnr), kEsN0, 0.5) << states[1].page;
  EXPECT_TRUE(std::isnan(sample(states[2].page, kSnr))) << states[2].page;  // a placeholder, not 0
  const auto& failed = states[4].page;
  EXPECT_TRUE(std::isnan(sample(failed, kFrame))) << failed;
  EXPECT_TRUE(std::isnan(sample(failed, R"(dmt31k_agc1{port="sim"})"))) << failed;
  EXPECT_EQ(sample(failed, R"(dmt31k_device_failures_total{port="sim",device="demod"})"), 1) << failed;
  const auto& last = states[5].page;
  EXPECT_EQ(sample(last, R"(dmt31k_lock_losses_total{port="sim"})"), 1) << last;
  EXPECT_EQ(sample(last, R"(dmt31k_module_info{port="sim",demod="STV0299",pll="SP5659"})"), 1) << last;
  EXPECT_NE(last.find("dmt31k_build_info{port=\"sim\",version=\""), std::string::npos) << last;
  // Bit errors over counted bits: near the BER the gauge shows at this Es/N0.
  const double errors = sample(last, R"(dmt31k_bit_errors_total{port="sim"})");
  const double bits = sample(last, R"(dmt31k_bit_count_total{port="sim"})");
  EXPECT_GT(bits, 1e6) << last;
  EXPECT_NEAR(errors / bits, sample(states[1].page, R"(dmt31k_bit_error_ratio{port="sim"})"), 0.004) << last;
  EXPECT_EQ(sample(last, R"(dmt31k_device_failures_total{port="sim",device="demod"})"), 1) << last;
  // Counters only grow.
  for (std::size_t i = 1; i < states.size(); ++i)
    EXPECT_GE(sample(states[i].page, kPasses), sample(states[i - 1].page, kPasses)) << states[i].name;
  EXPECT_EQ(tool.run.stop(), 0) << tool.run.err();
}

// Prometheus' query API answer for an instant query: the value, NAN when none.
double query(uint16_t prometheus, const std::string& promql) {
  std::string q;
  for (const char c : promql) {
    // All but letters, digits and "_" is percent-encoded, so "{" becomes %7B and a quote %22. The
    // cast keeps a byte above 7f from turning negative, which isalnum does not allow and which
    // would print as more than two digits.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') q += c;
    else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      q += hex;
    }
  }
  const std::string body = http_body(http_request(prometheus, "GET", "/api/v1/query?query=" + q));
  std::smatch m;
  // An instant query answers with pairs of time and quoted value; this takes the value of the
  // first series. An empty result or no answer has no match and gives NAN, so callers can poll.
  static const std::regex value(R"re("value":\[[0-9.]+,"([^"]+)"\])re");
  return std::regex_search(body, m, value) ? std::stod(m[1]) : NAN;
}

TEST(MetricsRun, PrometheusScrapesTheRun) {
  TempDir dir;
  Tool tool(dir, "key Enter\nwait 600000\n", {"--bench-name=soak-1"});
  ASSERT_NE(tool.port, 0) << tool.run.err();
  ASSERT_NE(tool.scpi_port, 0) << tool.run.err();
  const uint16_t web = free_port();
  write(dir.file("prometheus.yml"), "global:\n  scrape_interval: 500ms\n  scrape_timeout: 500ms\n"
                                    "scrape_configs:\n  - job_name: dmt31k\n    static_configs:\n"
                                    "      - targets: ['127.0.0.1:" + std::to_string(tool.port) + "']\n");
  Running prometheus("prometheus",
                     {"--config.file=" + dir.file("prometheus.yml"), "--storage.tsdb.path=" + dir.file("data"),
                      "--web.listen-address=127.0.0.1:" + std::to_string(web), "--log.level=warn"},
                     dir.path, "prometheus");
  ASSERT_TRUE(prometheus.started());
  double snr = NAN;
  ASSERT_TRUE(eventually(25, [&] {
    snr = query(web, R"(dmt31k_snr_decibels{bench="soak-1",port="sim"})");
    return !std::isnan(snr);
  })) << prometheus.err() << tool.run.err();
  EXPECT_NEAR(snr, kEsN0, 0.5);
  EXPECT_EQ(query(web, R"(dmt31k_lock{stage="frame"})"), 1);
  // The carrier goes off once Prometheus has seen it locked: lock falls to 0.
  ASSERT_TRUE(tool.sim("carrier off")) << tool.run.err();
  EXPECT_TRUE(eventually(40, [&] { return query(web, R"(dmt31k_lock{stage="frame"})") == 0; }))
      << prometheus.err();
  EXPECT_EQ(query(web, R"(dmt31k_lock_losses_total)"), 1);
  EXPECT_EQ(query(web, R"(up{job="dmt31k"})"), 1);  // every scrape succeeded (OpenMetrics, as it asks)
  EXPECT_EQ(query(web, R"(dmt31k_build_info{bench="soak-1"})"), 1);
  prometheus.stop();
  EXPECT_EQ(tool.run.stop(), 0) << tool.run.err();
}

// Clients that misbehave, all at once beside a scraper: the page is served
// throughout and the monitoring passes go on.
TEST(MetricsRun, BadClientsNeitherStopThePageNorTheMonitor) {
  TempDir dir;
  Tool tool(dir, "key Enter\nwait 60000\n");
  ASSERT_NE(tool.port, 0) << tool.run.err();
  ASSERT_TRUE(eventually(30, [&] { return sample(scrape(tool.port), kFrame) == 1; }));
  const uint16_t port = tool.port;

  std::vector<std::thread> bad;
  std::string huge_answer, malformed_answer;
  bad.emplace_back([&] {
    huge_answer = http_exchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n");
  });
  bad.emplace_back([&] { malformed_answer = http_exchange(port, "GET\x01 /metrics HTP/9\r\n\r\n"); });
  std::vector<int> crowd;
  for (int i = 0; i < 100; ++i) crowd.push_back(connect_loopback(port));
  const int slow = connect_loopback(port);
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

  // A byte at a time from the slow client, a scrape beside each byte, and
  // the monitor's next pass seen before the next byte.
  std::vector<double> passes;
  std::vector<int> statuses;
  for (std::size_t i = 0; i < 5; ++i) {
    send_all(slow, request.substr(i, 1));
    const std::string answer = http_request(port, "GET", "/metrics");
    statuses.push_back(http_status(answer));
    passes.push_back(sample(http_body(answer), kPasses));
    EXPECT_TRUE(eventually(10, [&] { return sample(scrape(port), kPasses) > passes.back(); }))
        << "the monitor stood still beside the slow client";
  }
  for (auto& t : bad) t.join();
  for (int fd : crowd) {
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
  }
  send_all(slow, request.substr(5));
  const std::string slow_answer = read_all(slow);
  ::close(slow);

  EXPECT_EQ(statuses, std::vector<int>(5, 200));
  for (std::size_t i = 1; i < passes.size(); ++i) EXPECT_GT(passes[i], passes[i - 1]) << "the monitor stood still";
  EXPECT_EQ(http_status(slow_answer), 200) << slow_answer;
  EXPECT_TRUE(huge_answer.empty() || http_status(huge_answer) >= 400) << huge_answer.substr(0, 100);
  EXPECT_TRUE(malformed_answer.empty() || http_status(malformed_answer) == 400) << malformed_answer;
  EXPECT_EQ(http_status(http_request(port, "GET", "/metrics")), 200);
  EXPECT_TRUE(tool.run.alive());
  EXPECT_EQ(tool.run.stop(), 0) << tool.run.err();
}

TEST(MetricsRun, AnAddressInUseEndsTheRunBeforeItStarts) {
  TempDir dir;
  Tool first(dir, "key Enter\nwait 30000\n");
  ASSERT_NE(first.port, 0) << first.run.err();
  // The first tool still holds the port, so the second cannot bind it. The trace option is there
  // to show that the refusal comes before the trace file is created.
  const auto r = run_dmt31k({"--headless", "--metrics=127.0.0.1:" + std::to_string(first.port), "--trace=t.txt"},
                            dir.path, 30);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dmt31k: --metrics: cannot listen on 127.0.0.1:" + std::to_string(first.port) +
                       " (Address already in use)\n");
  EXPECT_EQ(access(dir.file("t.txt").c_str(), F_OK), -1);  // nothing written
  // The first run is untouched by the refused one and still ends with 0.
  EXPECT_EQ(first.run.stop(), 0);
}

// A machine without libmicrohttpd (hidden from the dynamic loader): refused
// at the start like any other --metrics that cannot be served.
TEST(MetricsRun, WithoutTheHttpLibraryTheRunIsRefusedWithOneLine) {
  TempDir dir;
  Environment env;
  // The loader reads LD_AUDIT when a program starts, so it affects the tool launched below and not
  // this test, which is already running.
  env.set("LD_AUDIT", DMT_HIDE_LIBRARY);
  env.set("DMT_HIDE_LIBRARIES", DMT_MHD_SONAME);
  const auto r = run_dmt31k({"--headless", "--metrics=127.0.0.1:0", "--trace=t.txt"}, dir.path, 30);
  EXPECT_EQ(r.status, 2);
  // The tool prints this line itself, so it must load the library while running. Were it linked in
  // the ordinary way, the loader would stop the program before it could report anything.
  EXPECT_EQ(r.err, "dmt31k: --metrics: cannot start the HTTP server: " DMT_MHD_SONAME
                   ": cannot open shared object file: No such file or directory\n");
  EXPECT_EQ(access(dir.file("t.txt").c_str(), F_OK), -1);  // nothing written
}

// Live, not a zombie waiting for its parent to reap it.
bool is_alive(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A test's process killed (the timeout's SIGKILL) while a program it runs
// goes on: the program ends too.
TEST(MetricsRun, AProgramEndsWithTheTestThatRunsIt) {
  TempDir dir;
  int told[2];
  ASSERT_EQ(pipe(told), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    Running sleeper("sleep", {"600"}, dir.path, "sleep");
    const pid_t pid = sleeper.started() ? sleeper.pid() : -1;
    (void)!::write(told[1], &pid, sizeof pid);
    raise(SIGKILL);
  }
  ::close(told[1]);
  pid_t sleeper = -1;
  ASSERT_EQ(read(told[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
  ::close(told[0]);
  int ws = 0;
  waitpid(test, &ws, 0);
  ASSERT_TRUE(WIFSIGNALED(ws));
  ASSERT_GT(sleeper, 0);
  const bool ended = eventually(30, [&] { return !is_alive(sleeper); });
  if (!ended) kill(sleeper, SIGKILL);
  EXPECT_TRUE(ended) << "sleep " << sleeper << " outlived the test that ran it";
}

TEST(MetricsRun, OptionsRefusedWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // 99999 is above the highest port, 65535, and localhost is a name, not a numeric address. x.keys
  // is never created, yet the complaint is about --metrics: the options are checked against each
  // other before the script is missed.
  const std::vector<Case> cases{
      {{"--headless", "--metrics=127.0.0.1:99999"}, "--metrics=127.0.0.1:99999"},
      {{"--headless", "--metrics=localhost:9111"}, "numeric address"},
      {{"--headless", "--metrics", "--bench-name="}, "--bench-name"},
      {{"--headless", "--metrics", "--bench-name=a\tb"}, "control character"},
      {{"--headless", "--keys=x.keys", "--bench-name=b1"}, "give --metrics too"},
      {{"--metrics", "--scan"}, "--metrics goes with a run that monitors"},
      {{"--metrics", "--headless", "--clock=virtual"}, "--metrics runs on the real clock"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto r = run_dmt31k(c.args, dir.path, 30);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // One line feed in all means one line of message, with no usage text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
