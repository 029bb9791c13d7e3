// The tool on each real adapter the emulation knows (DMT_EMU_I2C_KIND): its
// functions, the shapes it refuses, its NAK errno, its time per transfer.
// Every run is on the virtual clock, which the emulated adapter's time moves,
// so a slow bridge costs no test time. What each run does is compared with
// the same run on the permissive adapter: the same bytes on the wire wherever
// the profile takes the same transfers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/screen/png.h"
#include "support/emulated.h"
#include "support/run_binary.h"
#include "support/screen.h"
#include "support/session_trace.h"
#include "support/terminal_run.h"

namespace {

using namespace session_trace;

const char kAdapter[] = "--port=i2c:/dev/i2c-0";

struct Profile {
  const char* kind;
  const char* name;  // as its driver names it in sysfs
  bool read_probes;  // no QUICK: the presence probe is a one-byte read
  bool split;        // no combined transfer: each message a transfer
};

const Profile kProfiles[] = {
    {"cp2112", "CP2112 SMBus Bridge on hidraw0", true, false},
    {"cp2112-v1", "CP2112 SMBus Bridge on hidraw0", true, true},
    {"mcp2221", "MCP2221 usb-i2c bridge", false, false},
    {"ft260", "FT260 usb-i2c bridge", true, false},
    {"tiny-usb", "i2c-tiny-usb at bus 001 device 005", false, false},
    {"diolan", "i2c-diolan-u2c at bus 001 device 003", false, false},
    {"gpio", "i2c-gpio-1", false, false},
    {"parport", "i2c-parport", false, false},
    {"bcm2835", "bcm2835 (i2c@7e804000)", false, false},
    {"designware", "Synopsys DesignWare I2C adapter", true, false},
};

std::vector<std::string> transactions(const std::string& trace) {
  std::vector<std::string> out;
  for (const auto& l : lines_of(trace)) {
    const std::string ev = l.substr(l.find(' ') + 1);
    if (ev.rfind("S", 0) == 0) out.push_back(ev);
  }
  return out;
}

// A presence probe sent as a one-byte read ("S d1+ 5a- P"), written as the
// address-only write it stands for. A one-byte read right after a
// sub-address write is a register read, and the synthesizer's status read is
// a read of its own: both left as they are.
std::vector<std::string> probes_as_writes(std::vector<std::string> ev) {
  static const std::regex read_probe("^S ([0-9a-f]{2})([+-]) [0-9a-f]{2}- P$");
  static const std::regex sub_address("^S ([0-9a-f]{2})\\+ [0-9a-f]{2}\\+ P$");
  for (std::size_t i = 0; i < ev.size(); ++i) {
    std::smatch m, before;
    if (!std::regex_match(ev[i], m, read_probe)) continue;
    const int addr = std::stoi(m[1].str(), nullptr, 16);
    if ((addr & 0xF0) == 0xC0) continue;
    if (i > 0 && std::regex_match(ev[i - 1], before, sub_address) &&
        std::stoi(before[1].str(), nullptr, 16) == (addr & 0xFE))
      continue;
    auto& e = ev[i];
    char s[16];
    std::snprintf(s, sizeof s, "S %02x%s P", addr & 0xFE, m[2].str().c_str());
    e = s;
  }
  return ev;
}

RunResult run_on(const char* kind, const TempDir& dir, std::vector<std::string> args, EmuSettings settings = {}) {
  settings.emplace_back("DMT_EMU_I2C_KIND", kind);
  args.insert(args.begin(), kAdapter);
  args.push_back("--clock=virtual");
  return run_emulated(args, dir.path, settings, 120);
}

class OnProfile : public ::testing::TestWithParam<Profile> {};

// The diagnosis names the adapter; the start-up's transfers are those of the
// permissive adapter in the profile's shapes; the main screen locks; the
// register screen reads the chip as the shadow has it.
TEST_P(OnProfile, TheSessionStartsLocksAndShowsTheRegisters) {
  const Profile& p = GetParam();
  const std::string script = std::string(kToMain) + "key F3\nwait 300\nshot regs.png\nkey Esc\nwait 500\n" + kQuitNoSave;
  auto session = [&](const char* kind, const TempDir& dir) {
    std::ofstream(dir.file("run.keys")) << script;
    const auto r = run_on(kind, dir, {"--headless", "--keys=run.keys", "--trace=tool.txt"},
                          {{"DMT_EMU_TRACE", dir.file("wire.txt")}});
    EXPECT_EQ(r.status, 0) << kind << ": " << r.err;
    EXPECT_EQ(r.err, "") << kind;
    return transactions(slurp(dir.file("tool.txt")));
  };
  TempDir dir, base_dir;
  const auto tool = session(p.kind, dir);
  const auto base = session("i2c", base_dir);
  expect_start_screens(dir, {" ", "    *** Press any key to start ***", " ", "Tuner controll  ----- via demodulator",
                             "Demodulator ID check       ----- STV0299", "Demodulator response check ----- pass",
                             "IIC Clock speed adjust     ----- adapter", "IIC Bus line check         ----- adapter",
                             (std::string("i2c-0: ") + p.name).substr(0, 40)});  // the box's 40 columns
  EXPECT_TRUE(screen::find_text(shot(dir, "regs.png"), "chip = shadow", 10, 0));

  // What the tool says it sent is what the wire carried.
  EXPECT_EQ(tool, transactions(slurp(dir.file("wire.txt"))));
  ASSERT_GT(base.size(), 10u);
  const auto on_lines = [](const std::vector<std::string>& ev) { return start_up(as_on_the_lines(ev)); };
  EXPECT_EQ(on_lines(probes_as_writes(tool)), on_lines(base));
  const bool read_probe_seen = std::find(tool.begin(), tool.end(), "S d1+ a1- P") != tool.end();
  EXPECT_EQ(read_probe_seen, p.read_probes) << "the demodulator's probe: a read exactly where there is no QUICK";
  const bool combined = std::any_of(tool.begin(), tool.end(), [](const std::string& t) { return t.find(" Sr ") != std::string::npos; });
  EXPECT_EQ(combined, !p.split) << "a register read in one transfer wherever the adapter takes it";
}

// The no-UI modes: the same tables and rows as on the permissive adapter.
TEST_P(OnProfile, ScanDumpCompareMeasureSweepAndBlindScanWork) {
  const Profile& p = GetParam();
  TempDir dir;
  auto both = [&](std::vector<std::string> args) {
    const auto mine = run_on(p.kind, dir, args), base = run_on("i2c", dir, args);
    EXPECT_EQ(mine.status, base.status) << args[0] << ": " << mine.err;
    EXPECT_EQ(mine.err, base.err) << args[0];
    auto rows = std::pair{lines_of(mine.out), lines_of(base.out)};
    // The low byte of the AGC2 integrator (0x19) moves with the noise of each
    // millisecond: two runs read it at other moments.
    for (auto* out : {&rows.first, &rows.second})
      for (auto& l : *out)
        if (l.starts_with("10: ") && l.size() >= 4 + 3 * 10) l.replace(4 + 3 * 9, 2, "..");
    return rows;
  };
  {
    auto [mine, base] = both({"--scan"});
    ASSERT_EQ(mine.size(), 36u) << "main bus and behind the repeater";
    EXPECT_EQ(mine[0], std::string("i2c-0: ") + p.name + ": bus lines adapter");
    EXPECT_EQ(mine[15], "d0: d0 --");
    EXPECT_EQ(mine[32], "c0: -- c2 -- --") << "the tuner behind the repeater";
    EXPECT_EQ(std::vector(mine.begin() + 1, mine.end()), std::vector(base.begin() + 1, base.end()));
  }
  {
    auto [mine, base] = both({"--dump"});
    ASSERT_EQ(mine.size(), 6u);
    EXPECT_EQ(mine[2].substr(0, 6), "00: a1");
    EXPECT_EQ(std::vector(mine.begin() + 1, mine.end()), std::vector(base.begin() + 1, base.end()));
  }
  {
    auto [mine, base] = both({"--dump", "--compare=" + std::string(EXAMPLES_DIR) + "/default.cnf"});
    EXPECT_EQ(std::vector(mine.begin() + 1, mine.end()), std::vector(base.begin() + 1, base.end()));
  }
  {
    const auto r = run_on(p.kind, dir, {"--measure=2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"faults\": []"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"locked\": true"), std::string::npos) << r.out;
  }
  {
    auto [mine, base] = both({"--sweep=1490:1510:2"});
    ASSERT_EQ(mine.size(), 12u);
    EXPECT_EQ(mine[0], base[0]);
    for (std::size_t i = 1; i < mine.size(); ++i) EXPECT_EQ(mine[i].substr(0, mine[i].find(',')), base[i].substr(0, base[i].find(',')));
  }
  {
    const auto r = run_on(p.kind, dir, {"--blindscan=1480:1520:2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    double mhz = 0;
    ASSERT_EQ(std::sscanf(rows[1].c_str(), "%lf", &mhz), 1);
    EXPECT_NEAR(mhz, 1500.3, 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(Adapters, OnProfile, ::testing::ValuesIn(kProfiles),
                         [](const ::testing::TestParamInfo<Profile>& info) {
                           std::string n = info.param.kind;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// A NAK is read by the adapter's name: an absent tuner on a bridge whose NAK
// is an errno of its own is the tuner's fault; renamed to a name the tool does
// not know, the same errno is the bus's, as it has always been.
TEST(AdapterNaks, AnAbsentTunerIsTheTunersFaultOnEveryKnownAdapter) {
  const struct {
    const char* kind;
    const char* name;  // null: the profile's own
    const char* fault;
  } cases[] = {
      {"cp2112", nullptr, "tuner"},       {"ft260", nullptr, "tuner"},     {"bcm2835", nullptr, "tuner"},
      {"designware", nullptr, "tuner"},   {"i2c", nullptr, "tuner"},       {"cp2112", "a USB bridge", "bus"},
      {"ft260", "a USB bridge", "bus"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    EmuSettings settings{{"DMT_EMU_AT", "0:tuner off"}};
    if (c.name) settings.emplace_back("DMT_EMU_I2C_NAME", c.name);
    const auto r = run_on(c.kind, dir, {"--measure=1"}, settings);
    EXPECT_EQ(r.status, 1) << c.kind << ": " << r.err;
    EXPECT_NE(r.out.find(std::string("\"faults\": [\"") + c.fault + "\"]"), std::string::npos)
        << c.kind << (c.name ? " renamed" : "") << ": " << r.out;
  }
}

// A bus held low: the adapter's wait, then its errno, read as the bus's fault
// (on the CP2112 the same errno as its NAK, told apart by how long it took).
TEST(AdapterNaks, AStuckBusIsTheBusesFault) {
  // A pass of reads that each wait out the adapter's timeout ends late: the
  // measurement is long enough for the slowest of these to see it.
  for (const char* kind : {"cp2112", "designware", "gpio"}) {
    TempDir dir;
    const auto r = run_on(kind, dir, {"--measure=8"}, {{"DMT_EMU_AT", "2500:bus scl-low"}});
    EXPECT_EQ(r.status, 1) << kind << ": " << r.err;
    EXPECT_NE(r.out.find("\"faults\": [\"bus\"]"), std::string::npos) << kind << ": " << r.out;
  }
}

// The emulated adapter is listed as the kernel lists it, so that finding N
// with i2cdetect -l can be practised.
TEST(AdapterNaks, DetectListsTheAdapterByItsProfilesName) {
  for (const char* kind : {"i2c", "cp2112", "i801"}) {
    TempDir dir;
    const auto r = run_emulated_program(DMT_I2CDETECT, {"-l"}, dir.path, {{"DMT_EMU_I2C_KIND", kind}}, 30);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    const std::string i801 = "SMBus I801 adapter at efa0";
    const std::string name = std::string(kind) == "i801" ? i801
                             : std::string(kind) == "cp2112" ? "CP2112 SMBus Bridge on hidraw0"
                                                             : "dmt31k emulated adapter";
    EXPECT_TRUE(out[0].starts_with("i2c-0\t")) << out[0];
    EXPECT_NE(out[0].find(name), std::string::npos) << out[0];
    EXPECT_NE(out[0].find(std::string(kind) == "i801" ? "SMBus adapter" : "I2C adapter"), std::string::npos) << out[0];
  }
}

// The program on a terminal of its own (a pseudo-terminal), under the
// emulation: what it wrote, after `answer` was typed once `prompt` showed,
// and its status.
TerminalRun on_terminal(const TempDir& dir, const std::vector<std::string>& args, const EmuSettings& settings,
                        const std::string& prompt, const std::string& answer) {
  Environment env;
  emulation_environment(env, settings);
  OnTerminal how;
  how.prompt = prompt;
  how.answer = answer;
  return run_on_terminal(DMT_BINARY, args, dir.path, how);
}

// On a terminal the scan of an adapter says what it will probe and asks:
// no probes without a yes; --yes asks nothing.
TEST(AdapterScan, OnATerminalItSaysWhatItWillProbeAndAsksFirst) {
  const std::string prompt =
      "dmt31k: --scan will probe i2c-0: CP2112 SMBus Bridge on hidraw0 at 0xc0, 0xc2, 0xc4, 0xc6, 0xd0 and 0xd2 "
      "(8-bit addresses) by one-byte reads, then open the repeater of 0xd0 (register 0x05) and probe behind it. "
      "Continue? [y/N] ";
  const EmuSettings cp2112{{"DMT_EMU_I2C_KIND", "cp2112"}};
  {
    TempDir dir;
    const auto r = on_terminal(dir, {"--port=i2c:0", "--scan", "--trace=t.txt"}, cp2112, prompt, "n\n");
    EXPECT_EQ(r.status, 1) << r.terminal;
    EXPECT_NE(r.terminal.find("dmt31k: --scan: nothing probed"), std::string::npos) << r.terminal;
    EXPECT_EQ(slurp(dir.file("t.txt")), "") << "not one transfer";
  }
  {
    TempDir dir;
    const auto r = on_terminal(dir, {"--port=i2c:0", "--scan"}, cp2112, prompt, "y\n");
    EXPECT_EQ(r.status, 0) << r.terminal;
    EXPECT_NE(r.terminal.find("d0: d0 --"), std::string::npos) << r.terminal;
  }
  {
    TempDir dir;
    const auto r = on_terminal(dir, {"--port=i2c:0", "--scan=all", "--yes"}, {{"DMT_EMU_I2C_KIND", "mcp2221"}}, "", "");
    EXPECT_EQ(r.status, 0) << r.terminal;
    EXPECT_EQ(r.terminal.find("Continue?"), std::string::npos) << r.terminal;
    EXPECT_NE(r.terminal.find("d0: d0 -- -- -- -- -- -- --"), std::string::npos) << r.terminal;
  }
  {
    // The port lines keep their scan: nothing asked, every address.
    TempDir dir;
    const auto r = on_terminal(dir, {"--port=/dev/parport0", "i0", "--scan"}, {}, "", "");
    EXPECT_EQ(r.status, 0) << r.terminal;
    EXPECT_EQ(r.terminal.find("Continue?"), std::string::npos) << r.terminal;
    EXPECT_NE(r.terminal.find("00: -- -- -- -- -- -- -- --"), std::string::npos) << r.terminal;
  }
}

}  // namespace
