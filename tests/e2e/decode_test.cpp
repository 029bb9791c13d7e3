// The traces guide's sigrok command against the VCD files the tool writes: every
// transaction of the trace, byte for byte, on both bus speeds and both
// clocks. Runs where sigrok-cli is installed (scripts/setup installs it).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// The decode command of docs/traces.md: the line that starts with
// "sigrok-cli -I vcd" and the lines it continues onto.
std::string guide_command() {
  std::ifstream in(std::string(DMT_SOURCE_DIR) + "/docs/traces.md");
  std::string command, line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line.rfind("sigrok-cli -I vcd", 0) != 0) continue;
    inside = true;
    const bool more = !line.empty() && line.back() == '\\';
    command += more ? line.substr(0, line.size() - 1) : line;
    if (!more) break;
  }
  return command;
}

// Transactions as "S d0 01 17 P" (a repeated start is another S).
std::vector<std::string> trace_transactions(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string time, word, t;
    words >> time;
    bool first = true;
    while (words >> word) {
      if (first && word != "S") break;  // a reset line or a beep
      first = false;
      if (word.size() == 3 && (word[2] == '+' || word[2] == '-')) word.pop_back();
      t += (t.empty() ? "" : " ") + word;
    }
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::vector<std::string> decoded_transactions(const std::string& annotations) {
  std::vector<std::string> out;
  std::istringstream in(annotations);
  std::string t;
  auto hex = [](unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x", v & 0xFF);
    return std::string(b);
  };
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string what = line.substr(colon + 2);
    auto value = [&] { return static_cast<unsigned>(std::stoul(what.substr(what.rfind(' ') + 1), nullptr, 16)); };
    if (what == "Start" || what == "Start repeat") t += t.empty() ? "S" : " S";
    else if (what.rfind("Address write: ", 0) == 0) t += " " + hex(value() << 1);
    else if (what.rfind("Address read: ", 0) == 0) t += " " + hex(value() << 1 | 1);
    else if (what.rfind("Data ", 0) == 0) t += " " + hex(value());
    else if (what == "Stop") {
      out.push_back(t + " P");
      t.clear();
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SigrokDecode : public ::testing::TestWithParam<Case> {};

TEST_P(SigrokDecode, TheReadmeCommandDecodesEveryTransaction) {
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli is not installed";
  const std::string command = guide_command();
  ASSERT_NE(command.find(" -i dump.vcd "), std::string::npos) << "the guide's command: " << command;
  TempDir dir;
  std::ofstream(dir.file("s.keys")) << "wait 3000\nkey Enter\nwait 300\nquit\n";
  auto args = GetParam().args;
  args.insert(args.end(), {"--trace=t.txt", "--vcd=dump.vcd"});
  const auto r = run_dmt31k(args, dir.path, 120);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto want = trace_transactions(slurp(dir.file("t.txt")));
  ASSERT_GE(want.size(), 2u);  // a dump: the identity and the registers

  // Bounded: a command that spends minutes on empty samples fails here.
  const std::string run = "cd '" + dir.path + "' && timeout 60 " + command + " 2>&1";
  std::FILE* p = ::popen(run.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out.substr(0, 300);
  const auto got = decoded_transactions(out);
  ASSERT_EQ(got.size(), want.size()) << "decoded " << got.size() << " of " << want.size();
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "transaction " << i;
}

INSTANTIATE_TEST_SUITE_P(
    EveryVcd, SigrokDecode,
    ::testing::Values(Case{"DumpFullSpeedVirtual", {"--dump", "i0", "--clock=virtual"}},
                      Case{"DumpCalibratedVirtual", {"--dump", "--clock=virtual"}},
                      Case{"SweepFullSpeedReal", {"--sweep=1400:1410:2", "i0", "--clock=real"}},
                      Case{"SweepCalibratedReal", {"--sweep=1400:1410:2", "--clock=real"}},
                      Case{"SweepFullSpeedVirtual", {"--sweep=1400:1410:2", "i0", "--clock=virtual"}},
                      Case{"SessionCalibratedVirtual", {"--headless", "--keys=s.keys"}},
                      Case{"SessionFullSpeedReal", {"--headless", "--keys=s.keys", "i0", "--clock=real"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
