// The input level over the network, as clients get it from a running tool:
// FETC:LEV? over SCPI and dmt31k_input_level_dbm on the metrics page with a
// level calibration; without one the query is a settings conflict, and the
// page and FETC? are as they always were.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <algorithm>
#include <string>

#include "metrics/http_client.h"
#include "metrics/running.h"

namespace {

// A calibration whose AGC1 -10 (the default carrier's) is -47.5 dBm.
constexpr const char* kCal = "agc1,level_dbm\n30,-57.5\n-90,-27.5\n";

uint16_t port_after(const Running& tool, const std::string& what) {
  std::smatch m;
  const std::string err = tool.err();
  const std::regex at(what + R"(127\.0\.0\.1:([0-9]+))");
  return std::regex_search(err, m, at) ? static_cast<uint16_t>(std::stoi(m[1])) : 0;
}

// A SCPI connection: a line out, a line back (empty after 20 s).
class Scpi {
 public:
  explicit Scpi(uint16_t port) : fd_(connect_loopback(port, 20)) {}
  ~Scpi() {
    if (fd_ >= 0) ::close(fd_);
  }
  Scpi(const Scpi&) = delete;
  Scpi& operator=(const Scpi&) = delete;
  bool ok() const { return fd_ >= 0; }
  void send(const std::string& line) { send_all(fd_, line + "\n"); }
  std::string ask(const std::string& line) {
    send(line);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (in_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      char buf[512];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      in_.append(buf, static_cast<std::size_t>(n));
    }
    const auto nl = in_.find('\n');
    if (nl == std::string::npos) return "";
    std::string out = in_.substr(0, nl);
    in_.erase(0, nl + 1);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return out;
  }

 private:
  int fd_;
  std::string in_;
};

struct Served {
  TempDir dir;
  std::unique_ptr<Running> tool;
  uint16_t scpi = 0, metrics = 0;
  explicit Served(bool with_cal) {
    std::ofstream(dir.file("cal.csv")) << kCal;
    std::ofstream(dir.file("run.keys")) << "key Enter\nwait 600000\n";
    std::vector<std::string> args{"--headless", "--keys=run.keys", "--serve=127.0.0.1:0", "--metrics=127.0.0.1:0"};
    if (with_cal) args.push_back("--level-cal=cal.csv");
    // The simulated start-up's screen pauses in no real time: the level is
    // what these runs are about.
    tool = std::make_unique<Running>(DMT_BINARY, args, dir.path, "dmt31k",
                                     std::vector<std::string>{"DMT_TEST_QUICK_START=1"});
    eventually(20, [&] {
      scpi = port_after(*tool, "SCPI on ");
      metrics = port_after(*tool, "metrics at http://");
      return (scpi && metrics) || !tool->alive();
    });
  }
};

double sample(const std::string& page, const std::string& series) {
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, series.size() + 1, series + " ") == 0) return std::stod(line.substr(series.size() + 1));
  return NAN;
}

std::size_t fields(const std::string& line) { return static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1; }

TEST(LevelServed, FetchAndTheMetricGiveTheLevelWithACalibration) {
  Served s(true);
  ASSERT_NE(s.scpi, 0) << s.tool->err();
  Scpi c(s.scpi);
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c.ask("*OPC?"), "1");
  // AGC1 -10 with 1.5 counts of noise a reading: -47.5 dBm, 0.25 dB a count.
  // The start-up is over before the first pass has read the AGC: until then
  // the level is a placeholder.
  std::string level;
  ASSERT_TRUE(eventually(20, [&] {
    level = c.ask("FETC:LEV?");
    return !level.empty() && level != "NAN";
  })) << level;
  EXPECT_NEAR(std::stod(level), -47.5, 1.5) << level;
  EXPECT_EQ(fields(c.ask("FETC?")), 14u) << "FETC? keeps its fields";
  EXPECT_EQ(c.ask("SYST:ERR?"), "0,\"No error\"");
  std::string page;
  ASSERT_TRUE(eventually(20, [&] {
    page = http_body(http_request(s.metrics, "GET", "/metrics"));
    return !std::isnan(sample(page, R"(dmt31k_input_level_dbm{port="sim"})"));
  })) << page;
  EXPECT_NEAR(sample(page, R"(dmt31k_input_level_dbm{port="sim"})"), -47.5, 1.5) << page;
  EXPECT_NE(page.find("# TYPE dmt31k_input_level_dbm gauge\n"), std::string::npos) << page;
  // Prometheus' own checker takes the page with the family.
  std::ofstream(s.dir.file("page.txt")) << page;
  std::FILE* p = popen(("promtool check metrics < " + s.dir.file("page.txt") + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) said += buf;
  EXPECT_EQ(pclose(p), 0) << said;
  EXPECT_EQ(said, "");

  // A level the calibration does not cover: NAN, and no sample.
  c.send("SIM \"level -10\"");
  ASSERT_EQ(c.ask("*OPC?"), "1");
  EXPECT_EQ(c.ask("SYST:ERR?"), "0,\"No error\"");
  ASSERT_TRUE(eventually(20, [&] { return c.ask("FETC:LEV?") == "NAN"; }));
  ASSERT_TRUE(eventually(20, [&] {
    page = http_body(http_request(s.metrics, "GET", "/metrics"));
    return page.find("dmt31k_agc1{") != std::string::npos && page.find("dmt31k_input_level_dbm") == std::string::npos;
  })) << page;
  EXPECT_EQ(s.tool->stop(), 0) << s.tool->err();
}

TEST(LevelServed, WithoutACalibrationTheQueryIsASettingsConflictAndTheRestIsAsBefore) {
  Served s(false);
  ASSERT_NE(s.scpi, 0) << s.tool->err();
  Scpi c(s.scpi);
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c.ask("*OPC?"), "1");
  EXPECT_EQ(fields(c.ask("FETC?")), 14u);
  c.send("FETC:LEV?");
  EXPECT_EQ(c.ask("*OPC?"), "1") << "the query answers nothing";
  const std::string e = c.ask("SYST:ERR?");
  EXPECT_EQ(e.rfind("-221,", 0), 0u) << e;
  EXPECT_NE(e.find("--level-cal"), std::string::npos) << e;
  std::string page;
  ASSERT_TRUE(eventually(20, [&] {
    page = http_body(http_request(s.metrics, "GET", "/metrics"));
    return page.find("dmt31k_agc1{") != std::string::npos;
  })) << page;
  EXPECT_EQ(page.find("level"), std::string::npos) << page;
  EXPECT_EQ(s.tool->stop(), 0) << s.tool->err();
}

}  // namespace
