// The real program on its real-port backends (ppdev and GPIO), run against
// emulated devices preloaded at the system-call boundary (tests/emu) with the
// simulated module behind them: the same diagnosis, screens and transactions
// as on --port=sim, the device refusals, and a device that dies mid-run.
// The scripted runs use the virtual clock, which the emulated module follows,
// so they take no real time; one runs on the real clock, as the program does
// on a real port by default.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen/png.h"
#include "support/emulated.h"
#include "support/run_binary.h"
#include "support/screen.h"
#include "support/session_trace.h"

namespace {

using namespace session_trace;

// The trace without its times.
std::vector<std::string> events(const std::string& trace) {
  std::vector<std::string> out;
  for (const auto& l : lines_of(trace)) out.push_back(l.substr(l.find(' ') + 1));
  return out;
}

// A readable test name from a table row's text.
std::string name_of(const std::string& text, std::size_t index) {
  std::string out;
  for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return std::to_string(index) + "_" + out;
}


struct RealPort {
  const char* name;
  const char* arg;     // --port=...
  const char* wiring;  // the emulated board's GPIO wiring, or null
};

void PrintTo(const RealPort& p, std::ostream* os) { *os << p.name; }

const RealPort kPorts[] = {
    {"parport0", "/dev/parport0", nullptr},
    {"ppdev", "ppdev", nullptr},
    {"gpio", "gpio:/dev/gpiochip0:2,3,4", nullptr},
    {"gpio_inverted", "gpio:gpiochip0:!17,!27,!22", "!17,!27,!22"},
};

// The program on an emulated port with a key script; the emulation's trace
// goes to emu.txt.
RunResult run_on(const RealPort& port, const char* clock, const TempDir& dir, const std::string& script,
                 std::vector<std::pair<std::string, std::string>> settings = {}) {
  std::ofstream(dir.file("run.keys")) << script;
  settings.emplace_back("DMT_EMU_TRACE", dir.file("emu.txt"));
  if (port.wiring) settings.emplace_back("DMT_EMU_GPIO_WIRING", port.wiring);
  return run_emulated({"i0", std::string("--port=") + port.arg, std::string("--clock=") + clock, "--headless",
                       "--keys=run.keys"},
                      dir.path, settings);
}

class OnRealPort : public ::testing::TestWithParam<RealPort> {
 protected:
  RunResult run(const TempDir& dir, const std::string& script,
                std::vector<std::pair<std::string, std::string>> settings = {}) const {
    return run_on(GetParam(), "virtual", dir, script, std::move(settings));
  }
};

// The same script on the simulated module, for its trace.
std::vector<std::string> on_sim(const std::string& script) {
  TempDir dir;
  std::ofstream(dir.file("run.keys")) << script;
  const auto r = run_dmt31k({"i0", "--headless", "--keys=run.keys", "--trace=sim.txt"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  return events(slurp(dir.file("sim.txt")));
}

void diagnosis_and_main_screen(const RealPort& port, const char* clock,
                               std::vector<std::pair<std::string, std::string>> settings = {}) {
  TempDir dir;
  const std::string script = std::string(kToMain) + kQuitNoSave;
  const auto r = run_on(port, clock, dir, script, std::move(settings));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_start_screens(dir, {" ", "    *** Press any key to start ***", " ", "Tuner controll  ----- via demodulator",
                             "Demodulator ID check       ----- STV0299", "Demodulator response check ----- pass",
                             "IIC Bus line check         ----- pass", "PC port address            ----- 0x378"});

  const auto sim = start_up(on_sim(script));
  ASSERT_GT(sim.size(), 10u);
  EXPECT_EQ(start_up(events(slurp(dir.file("emu.txt")))), sim);
}

TEST_P(OnRealPort, DiagnosisPassesAndTheMainScreenLocksWithTheSimsTransactions) {
  diagnosis_and_main_screen(GetParam(), "virtual");
}

// The clock a real port runs on by default: the emulated module on real time.
// The diagnosis's screen pauses clock nothing and are jumped over (the start-up
// with its pauses sat through is the metrics page's run).
TEST(OnRealPortRealClock, DiagnosisPassesAndTheMainScreenLocksWithTheSimsTransactions) {
  diagnosis_and_main_screen(kPorts[0], "real", {{"DMT_TEST_QUICK_START", "1"}});
}

TEST_P(OnRealPort, ADemodulatorFaultMidRunIsShownAndRecovered) {
  TempDir dir;
  const std::string script = std::string(kToMain) + "wait 2000\nshot gone.png\nwait 2500\nshot back.png\n" + kQuitNoSave;
  // The main screen is up from about 5 s; the demodulator is gone from 7 s to 9 s.
  const auto r = run(dir, script, {{"DMT_EMU_AT", "7000:demod off;9000:demod on"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(screen::text_at(shot(dir, "gone.png"), 50, 36, "Caution ! : Demod doesn't respond", 15, 0));
  const auto back = shot(dir, "back.png");
  EXPECT_TRUE(screen::rect_is(back, 50, 36, 50 + 33 * 8 - 1, 43, 0)) << "the caution line is erased";
  EXPECT_TRUE(screen::text_at(back, kInfoX, kLockY, "LOCK", 15, 1)) << "and the signal is found again";

  const auto emu = events(slurp(dir.file("emu.txt")));
  const auto silent = std::find(emu.begin(), emu.end(), "S d0- P");
  ASSERT_NE(silent, emu.end());
  EXPECT_NE(std::find(silent, emu.end(), "RST 1"), emu.end()) << "reset pulses while it is silent";
  const auto sim = recovery(on_sim(std::string(kToMain) + "wait 1500\nsim demod off\nwait 2000\nsim demod on\n"
                                   "wait 2500\n" + kQuitNoSave));
  ASSERT_GT(sim.size(), 5u);
  EXPECT_EQ(recovery(emu), sim);
}

TEST_P(OnRealPort, ADeviceFailingMidRunShowsTheBusCautionNamedOnceAndTheToolGoesOn) {
  TempDir dir;
  const auto r = run(dir, std::string(kToMain) + "wait 2000\nshot gone.png\nwait 1000\nshot still.png\n" + kQuitNoSave,
                     {{"DMT_EMU_AT", "6500:unplug"}});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"gone.png", "still.png"})
    EXPECT_TRUE(screen::text_at(shot(dir, name), 50, 0, "Caution ! : IIC Bus doesn't work", 15, 0)) << name;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  const std::string device = std::string(GetParam().arg).starts_with("gpio") ? "/dev/gpiochip0" : "/dev/parport0";
  EXPECT_EQ(r.err.rfind("dmt31k: " + device + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" failed: No such device; the port now reads as interface absent\n"), std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(Ports, OnRealPort, ::testing::ValuesIn(kPorts),
                         [](const auto& info) { return std::string(info.param.name); });

// A key script's sim line has no simulated module to change on a real port:
// the script is refused before anything runs, as any bad line is.
// Every kind of port, with the screen's key scripts and with --measure's.
TEST(RealPortScript, ASimLineIsAScriptErrorWithItsLine) {
  for (const char* port : {"/dev/parport0", "gpio:/dev/gpiochip0:2,3,4", "i2c:/dev/i2c-0"}) {
    for (const char* mode : {"--headless", "--measure=1"}) {
      SCOPED_TRACE(std::string(port) + " " + mode);
      TempDir dir;
      std::ofstream(dir.file("fault.keys")) << "wait 100\nsim carrier off\n";
      const auto r = run_emulated({mode, "--keys=fault.keys", std::string("--port=") + port}, dir.path, {});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "fault.keys:2: sim needs the simulated module (--port=sim)\n");
      EXPECT_EQ(r.out, "") << "nothing measured";
    }
  }
}

// A port that dies after the line test: the probes see an absent interface,
// so nothing answers, and the failure is named once.
TEST(RealPortScan, AnIoctlFailingAfterTheLineTestReadsAsAbsent) {
  for (const char* port : {"/dev/parport0", "gpio:/dev/gpiochip0:2,3,4"}) {
    TempDir dir;
    // i0: the line test is nine register accesses; the first probe is the tenth.
    const auto r = run_emulated({"i0", std::string("--port=") + port, "--scan"}, dir.path, {{"DMT_EMU_FAIL_AFTER", "9"}});
    EXPECT_EQ(r.status, 0) << port;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 19u) << r.out;
    EXPECT_EQ(out[0], "LPT1 0x378: bus lines pass");
    for (std::size_t row = 2; row < 18; ++row)
      EXPECT_EQ(out[row].substr(3), " -- -- -- -- -- -- -- --") << port << ": " << out[row];
    EXPECT_EQ(out[18], "behind the repeater: not reached, the demodulator 0xd0 does not answer");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// --trace on a port of lines: written by the bus code itself, one line per
// transfer (the reset line is not in it), the very transactions the wire carried.
TEST(RealPortScan, TheTraceIsWhatTheWireCarried) {
  for (const char* port : {"/dev/parport0", "gpio:/dev/gpiochip0:2,3,4"}) {
    TempDir dir;
    const auto r = run_emulated({"i0", std::string("--port=") + port, "--dump", "--trace=t.txt"}, dir.path,
                                {{"DMT_EMU_TRACE", dir.file("wire.txt")}});
    ASSERT_EQ(r.status, 0) << port << ": " << r.err;
    const auto tool = events(slurp(dir.file("t.txt")));
    ASSERT_EQ(tool.size(), 2u) << port;
    EXPECT_EQ(tool[0], "S d0+ 00+ P") << port;
    auto wire = events(slurp(dir.file("wire.txt")));
    std::erase_if(wire, [](const std::string& e) { return e.starts_with("RST"); });  // a line, not a transfer
    EXPECT_EQ(wire, tool) << port;
  }
}

// ppdev takes the port's base address from the kernel's parport table.
TEST(RealPortScan, TheParallelPortsBaseAddressComesFromTheKernel) {
  for (const char* port : {"/dev/parport0", "ppdev"}) {
    TempDir dir;
    const auto r = run_emulated({"i0", std::string("--port=") + port, "--scan"}, dir.path,
                                {{"DMT_EMU_PARPORT_BASE", "0x278"}});
    EXPECT_EQ(r.status, 0) << port << ": " << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "LPT1 0x278: bus lines pass") << port;
    EXPECT_NE(r.out.find("\nd0: d0 --"), std::string::npos) << port << ": the demodulator answers\n" << r.out;
  }
}

// A served run ended as a service is, by SIGTERM, once it is up: the port it
// announces on stderr answers *OPC? with 1. It is killed whatever happens;
// a run that does not end within 20 s of the signal fails the test.
void serve_then_terminate(const std::vector<std::string>& args, const std::string& cwd) {
  const std::string err_path = cwd + "/.stderr";
  RunningProgram run(DMT_BINARY, args, cwd, "", err_path);
  ASSERT_TRUE(run.started());

  using Clock = std::chrono::steady_clock;
  const auto up_by = Clock::now() + std::chrono::seconds(60);
  int port = 0;
  const std::string announce = "SCPI on 127.0.0.1:";
  while (port == 0 && Clock::now() < up_by) {
    const std::string err = slurp(err_path);
    if (const auto at = err.find(announce); at != std::string::npos && err.find('\n', at) != std::string::npos)
      port = std::atoi(err.c_str() + at + announce.size());
    else if (run.ended())
      FAIL() << "the served run ended before it served: " << err;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(port, 0) << "no port announced: " << slurp(err_path);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && ::write(fd, "*OPC?\n", 6) == 6) {
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
  }
  ::close(fd);
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  EXPECT_EQ(answer, "1") << "the served run answers once it is up";

  ASSERT_TRUE(run.stop(SIGTERM, 20)) << "the served run outlived SIGTERM";
  EXPECT_TRUE(WIFEXITED(run.wait_status())) << "SIGTERM ends the run as closing the window does";
}

// The clock phases the emulated device saw the program drive on SCL.
struct Phases {
  long all = -1, short_low = -1, short_high = -1, short_period = -1;
};

Phases phases_in(const std::string& path) {
  Phases p;
  std::ifstream in(path);
  std::string a, b, c, d;
  in >> a >> p.all >> b >> p.short_low >> c >> p.short_high >> d >> p.short_period;
  if (a != "phases" || b != "short-low" || c != "short-high" || d != "short-period") return Phases{};
  return p;
}

// Every mode calibrates with passes that keep each clock phase within the
// standard's minimums and each clock period at 10 us or more (100 kHz at the
// most), and clocks the bus so after them too: the modes without a screen,
// the served run nobody watches, and a diagnosis somebody watches (a key
// script stands for the person).
TEST(RealPortClock, EveryRunCalibratesWithEveryPhaseWithinTheStandard) {
  // The emulation stamps a write as it enters it: a run preempted between
  // the end of a delay and the stamp of its write shortens the phase before
  // it on paper. A loaded machine may show a few such (a sanitized build on
  // a shared machine, a dozen); a delay under the standard shows hundreds
  // (two passes of 32 bytes are 576 clocks).
  static constexpr long kPreempted = 20;
  const auto expect_within = [](const Phases& p) {
    EXPECT_GT(p.all, 1000) << "the calibration clocks the bus";
    EXPECT_LE(p.short_low, kPreempted);
    EXPECT_LE(p.short_high, kPreempted);
    EXPECT_LE(p.short_period, kPreempted);
  };
  // Each run as short as its mode allows: the calibration is what is timed,
  // and a few passes of the mode after it show the delay it set.
  const std::vector<std::string> modes[] = {
      {"--scan"}, {"--dump"}, {"--measure=0.2"}, {"--sweep=1400:1420:2"}, {"--blindscan=1400:1420:2"}};
  for (const char* port : {"/dev/parport0", "gpio:/dev/gpiochip0:2,3,4"}) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(std::string(port) + " " + mode[0]);
      TempDir dir;
      std::vector<std::string> args{std::string("--port=") + port};
      args.insert(args.end(), mode.begin(), mode.end());
      const auto r = run_emulated(args, dir.path, {{"DMT_EMU_PHASES", dir.file("phases.txt")}});
      EXPECT_EQ(r.status, 0) << r.err;
      expect_within(phases_in(dir.file("phases.txt")));
    }
    SCOPED_TRACE(std::string(port) + " --headless --keys");
    TempDir dir;
    std::ofstream(dir.file("run.keys")) << "key Enter\nwait 200\n";
    // The diagnosis's screen pauses clock nothing: jumped over, as the
    // served suites do.
    const auto r = run_emulated({std::string("--port=") + port, "--headless", "--keys=run.keys"}, dir.path,
                                {{"DMT_EMU_PHASES", dir.file("phases.txt")}, {"DMT_TEST_QUICK_START", "1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_within(phases_in(dir.file("phases.txt")));
  }
  // The served run nobody watches.
  SCOPED_TRACE("--headless --serve");
  TempDir dir;
  Environment env;
  env.set("LD_PRELOAD", DMT_EMU_LIB);
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.set("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
  env.set("DMT_EMU_PHASES", dir.file("phases.txt"));
  env.set("DMT_TEST_QUICK_START", "1");
  serve_then_terminate({"--port=/dev/parport0", "--headless", "--serve=127.0.0.1:0"}, dir.path);
  expect_within(phases_in(dir.file("phases.txt")));
}

struct Refusal {
  const char* port;
  const char* setting;  // NAME=VALUE for the emulation, or empty
  const char* message;
};

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, OneLineStatusTwoNothingDrawn) {
  TempDir dir;
  std::ofstream(dir.file("run.keys")) << "shot early.png\nkey Enter\n";
  std::vector<std::pair<std::string, std::string>> settings;
  const std::string s = GetParam().setting;
  if (!s.empty()) settings.emplace_back(s.substr(0, s.find('=')), s.substr(s.find('=') + 1));
  const auto r = run_emulated({std::string("--port=") + GetParam().port, "--headless", "--keys=run.keys"}, dir.path,
                              settings);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string(GetParam().message) + "\n");
  EXPECT_EQ(r.out, "");
  std::ifstream early(dir.file("early.png"));
  EXPECT_FALSE(early.good()) << "nothing was drawn";
}

const char kNoParport[] = "dmt31k: /dev/parport0: no such parallel port (is the ppdev module loaded?)";
const char kParportDenied[] = "dmt31k: /dev/parport0: permission denied (add yourself to the 'lp' group)";
const char kParportBusy[] = "dmt31k: /dev/parport0: busy (another program has claimed the port)";
const char kNoChip[] = "dmt31k: /dev/gpiochip0: no such GPIO chip";

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        Refusal{"/dev/parport0", "DMT_EMU_REFUSE_OPEN=ENOENT", kNoParport},
        Refusal{"/dev/parport0", "DMT_EMU_REFUSE_OPEN=ENXIO", kNoParport},
        Refusal{"/dev/parport0", "DMT_EMU_REFUSE_OPEN=EACCES", kParportDenied},
        Refusal{"/dev/parport0", "DMT_EMU_REFUSE_CLAIM=EBUSY", kParportBusy},
        Refusal{"/dev/parport1", "", "dmt31k: /dev/parport1: no such parallel port (is the ppdev module loaded?)"},
        Refusal{"ppdev", "DMT_EMU_REFUSE_OPEN=EACCES", kParportDenied},
        Refusal{"ppdev", "DMT_EMU_REFUSE_CLAIM=EBUSY", kParportBusy},
        Refusal{"gpio:/dev/gpiochip0:2,3,4", "DMT_EMU_REFUSE_OPEN=ENOENT", kNoChip},
        Refusal{"gpio:/dev/gpiochip0:2,3,4", "DMT_EMU_REFUSE_OPEN=EACCES",
                "dmt31k: /dev/gpiochip0: permission denied (add yourself to the group the device belongs to, e.g. "
                "'gpio')"},
        Refusal{"gpio:/dev/gpiochip0:2,3,4", "DMT_EMU_REFUSE_CLAIM=EBUSY",
                "dmt31k: /dev/gpiochip0: lines 2,3,4: busy (another program or a driver holds one of them)"},
        Refusal{"gpio:/dev/gpiochip3:2,3,4", "", "dmt31k: /dev/gpiochip3: no such GPIO chip"},
        Refusal{"gpio:/dev/gpiochip0:2,3,32", "", "dmt31k: /dev/gpiochip0: no line 32 (the chip has lines 0..31)"},
        Refusal{"gpio:/dev/gpiochip0:2,3,4", "DMT_EMU_GPIO_LINES=4",
                "dmt31k: /dev/gpiochip0: no line 4 (the chip has lines 0..3)"}),
    [](const auto& info) { return name_of(std::string(info.param.port) + "_" + info.param.setting, info.index); });

struct BadWiring {
  const char* arg;
  const char* why;
};

class BadGpioWiring : public ::testing::TestWithParam<BadWiring> {};

// Checked before any device is touched: no emulation needed.
TEST_P(BadGpioWiring, OneLineNamingItAndStatusTwo) {
  TempDir dir;
  const auto r = run_dmt31k({GetParam().arg, "--scan"}, dir.path);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string("dmt31k: ") + GetParam().arg + ": " + GetParam().why + "\n");
  EXPECT_EQ(r.out, "");
}

const char kForm[] = "expected gpio:CHIP:SCL,SDA,RST, e.g. gpio:/dev/gpiochip0:2,3,4 (! inverts a line)";

INSTANTIATE_TEST_SUITE_P(Table, BadGpioWiring,
                         ::testing::Values(BadWiring{"--port=gpio:/dev/gpiochip0:2,3", kForm},
                                           BadWiring{"--port=gpio:/dev/gpiochip0", kForm},
                                           BadWiring{"--port=gpio:/dev/gpiochip0:2,x,4", kForm},
                                           BadWiring{"--port=gpio:/dev/gpiochip0:2,3,4,5", kForm},
                                           BadWiring{"--port=gpio:/dev/gpiochip0:2,3,!!4", kForm},
                                           BadWiring{"--port=gpio:/dev/gpiochip0:!3,3,4", "line 3 is named twice"}),
                         [](const auto& info) { return name_of(info.param.arg + 7, info.index); });

}  // namespace
