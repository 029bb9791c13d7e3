// The real program on a kernel I2C adapter (--port=i2c:...), run against the
// emulated /dev/i2c-0 of tests/emu with the simulated module behind it: the
// diagnosis that names the adapter, the same transactions as on --port=sim,
// each error the kernel can give, a recovery, the sweeps; and Debian's
// i2c-tools on the same emulation, a client nobody here wrote.
// The screen runs take the virtual clock, which the emulated adapter
// follows, so that their seconds take no real time; the no-UI modes run on
// the real clock, as the program does on a real adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/screen/png.h"
#include "support/emulated.h"
#include "support/run_binary.h"
#include "support/screen.h"
#include "support/session_trace.h"

namespace {

using namespace session_trace;

constexpr int kCautionX = 50;

const char kAdapter[] = "--port=i2c:/dev/i2c-0";

// The transactions of a trace, without their times; the reset line is left
// out (an adapter has none).
std::vector<std::string> transactions(const std::string& trace) {
  std::vector<std::string> out;
  for (const auto& l : lines_of(trace)) {
    const std::string ev = l.substr(l.find(' ') + 1);
    if (ev.rfind("S", 0) == 0) out.push_back(ev);
  }
  return out;
}


RunResult run_session(const TempDir& dir, const std::string& script, EmuSettings settings = {},
                      std::vector<std::string> extra = {}) {
  std::ofstream(dir.file("run.keys")) << script;
  settings.emplace_back("DMT_EMU_TRACE", dir.file("wire.txt"));
  std::vector<std::string> args{kAdapter, "--headless", "--keys=run.keys", "--trace=tool.txt"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_emulated(args, dir.path, settings, 120);
}

// The same script on the simulated module, for its trace.
std::vector<std::string> on_sim(const std::string& script) {
  TempDir dir;
  std::ofstream(dir.file("run.keys")) << script;
  const auto r = run_dmt31k({"i0", "--headless", "--keys=run.keys", "--trace=sim.txt"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  return transactions(slurp(dir.file("sim.txt")));
}

TEST(I2cAdapter, DiagnosisNamesTheAdapterAndTheMainScreenLocksWithTheSimsTransactions) {
  TempDir dir;
  const std::string script = std::string(kToMain) + kQuitNoSave;
  // Without i0: on an adapter there is no calibration to leave out. The
  // virtual clock: the adapter's runs on the real one are the modes' below.
  const auto r = run_session(dir, script, {{"DMT_EMU_I2C_NAME", "CP2112 SMBus Bridge"}}, {"--clock=virtual"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_start_screens(dir, {" ", "    *** Press any key to start ***", " ", "Tuner controll  ----- via demodulator",
                             "Demodulator ID check       ----- STV0299", "Demodulator response check ----- pass",
                             "IIC Clock speed adjust     ----- adapter", "IIC Bus line check         ----- adapter",
                             "i2c-0: CP2112 SMBus Bridge"});

  // What the tool says it sent, what the wire carried, and what the sim's
  // wire carries for the same script: one and the same.
  const auto sim = start_up(on_sim(script));
  ASSERT_GT(sim.size(), 10u);
  const auto tool = transactions(slurp(dir.file("tool.txt")));
  EXPECT_EQ(start_up(as_on_the_lines(tool)), sim);
  EXPECT_EQ(start_up(as_on_the_lines(transactions(slurp(dir.file("wire.txt"))))), sim);
  // Each register read one transfer: the sub-address, a repeated START, the read.
  long combined = 0;
  for (const auto& t : tool) {
    EXPECT_FALSE(t.starts_with("S d1+")) << "a read on its own: " << t;
    combined += t.find(" Sr d1+ ") != std::string::npos;
  }
  EXPECT_GT(combined, 50);
  // Every transfer of the run, monitoring included, went onto the wire as traced.
  const auto wire = transactions(slurp(dir.file("wire.txt")));
  ASSERT_GT(tool.size(), 100u);
  std::vector<std::string> tool_shapes, wire_shapes;
  for (const auto& t : tool) tool_shapes.push_back(shape(t));
  for (const auto& w : wire) wire_shapes.push_back(shape(w));
  EXPECT_EQ(tool_shapes, wire_shapes);
}

TEST(I2cAdapter, ADemodulatorFaultMidRunIsShownAndRecoveredAsOnTheSim) {
  TempDir dir;
  const std::string script = std::string(kToMain) + "wait 2000\nshot gone.png\nwait 2500\nshot back.png\n" + kQuitNoSave;
  const auto r = run_session(dir, script, {{"DMT_EMU_AT", "7000:demod off;9000:demod on"}}, {"--clock=virtual"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(screen::text_at(shot(dir, "gone.png"), kCautionX, 36, "Caution ! : Demod doesn't respond", 15, 0));
  const auto back = shot(dir, "back.png");
  EXPECT_TRUE(screen::rect_is(back, kCautionX, 36, kCautionX + 33 * 8 - 1, 43, 0)) << "the caution line is erased";
  EXPECT_TRUE(screen::text_at(back, kInfoX, kLockY, "LOCK", 15, 1)) << "and the signal is found again";

  const auto tool = transactions(slurp(dir.file("tool.txt")));
  ASSERT_NE(std::find(tool.begin(), tool.end(), "S d0- P"), tool.end()) << "a refused transfer, shown refused";
  const auto sim = recovery(on_sim(std::string(kToMain) + "wait 1500\nsim demod off\nwait 2000\nsim demod on\n"
                                   "wait 2500\n" + kQuitNoSave));
  ASSERT_GT(sim.size(), 5u);
  EXPECT_EQ(recovery(as_on_the_lines(tool)), sim);
}

// A bus that times out (or is lost, or errs) shows the bus caution while it
// lasts; once transfers go through again the recovery clears it.
TEST(I2cAdapter, ATimedOutBusShowsTheBusCautionUntilItWorksAgain) {
  TempDir dir;
  const std::string script = std::string(kToMain) + "wait 2000\nshot gone.png\nwait 2500\nshot back.png\n" + kQuitNoSave;
  const auto r = run_session(dir, script, {{"DMT_EMU_AT", "7000:i2c-fail ETIMEDOUT;9000:i2c-fail off"}},
                             {"--clock=virtual"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(screen::text_at(shot(dir, "gone.png"), kCautionX, 0, "Caution ! : IIC Bus doesn't work", 15, 0));
  const auto back = shot(dir, "back.png");
  EXPECT_TRUE(screen::rect_is(back, kCautionX, 0, kCautionX + 32 * 8 - 1, 7, 0)) << "the caution line is erased";
  EXPECT_TRUE(screen::text_at(back, kInfoX, kLockY, "LOCK", 15, 1));
}

TEST(I2cAdapter, AnUnpluggedAdapterIsAnAbsentInterfaceNamedOnce) {
  TempDir dir;
  const auto r = run_session(dir, std::string(kToMain) + "wait 2000\nshot gone.png\nwait 1000\nshot still.png\n" + kQuitNoSave,
                             {{"DMT_EMU_AT", "6500:unplug"}}, {"--clock=virtual"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"gone.png", "still.png"})
    EXPECT_TRUE(screen::text_at(shot(dir, name), kCautionX, 0, "Caution ! : IIC Bus doesn't work", 15, 0)) << name;
  EXPECT_EQ(r.err, "dmt31k: /dev/i2c-0: I2C_RDWR failed: No such device; the adapter now reads as interface absent\n");
}

// An adapter that is gone refuses every transfer at once, with no bus time
// spent: the recovery's probes must still let the virtual clock reach the
// measurement's end, and the run end on its own (the watchdog's kill reads as
// status -1).
TEST(I2cAdapter, AGoneAdapterOnTheVirtualClockStillEndsTheRunOnTime) {
  for (const char* gone : {"1000:unplug", "1000:i2c-fail ENODEV"}) {
    TempDir dir;
    const auto r = run_emulated({kAdapter, "--measure=2", "--clock=virtual"}, dir.path, {{"DMT_EMU_AT", gone}}, 30);
    ASSERT_EQ(r.status, 1) << gone << ": " << r.err;
    const auto at = r.out.find("\"seconds\": ");
    ASSERT_NE(at, std::string::npos) << gone << ": " << r.out;
    const double seconds = std::atof(r.out.c_str() + at + 11);
    EXPECT_GE(seconds, 2.0) << gone << ": the whole measurement, " << r.out;
    EXPECT_LT(seconds, 2.1) << gone << ": and no more, " << r.out;
    EXPECT_NE(r.out.find("\"faults\": [\"bus\"]"), std::string::npos) << gone << ": " << r.out;
    EXPECT_EQ(r.out.find("interrupted"), std::string::npos) << gone << ": " << r.out;
  }
}

// Each error a transfer can end with, during a measurement: a refusal is the
// device's failure, the others the bus's.
TEST(I2cAdapter, EachKernelErrorIsTheFailureItMeans) {
  const struct {
    const char* error;
    const char* fault;
  } cases[] = {{"ENXIO", "demod"}, {"EREMOTEIO", "demod"}, {"ETIMEDOUT", "bus"},
               {"EAGAIN", "bus"},  {"EIO", "bus"},         {"ENODEV", "bus"}};
  for (const auto& c : cases) {
    TempDir dir;
    const auto r = run_emulated({kAdapter, "--measure=1.5", "--clock=virtual"}, dir.path,
                                {{"DMT_EMU_AT", std::string("1000:i2c-fail ") + c.error}}, 60);
    EXPECT_EQ(r.status, 1) << c.error << ": " << r.err;
    EXPECT_NE(r.out.find(std::string("\"faults\": [\"") + c.fault + "\"]"), std::string::npos) << c.error << ": " << r.out;
    EXPECT_EQ(r.err.empty(), std::string(c.error) != "ENODEV") << c.error << ": " << r.err;
  }
}

TEST(I2cAdapter, RefusalsAreOneLineAndStatusTwoWithNothingDrawn) {
  const char kMissing[] = "no such I2C adapter (is the i2c-dev module loaded? `i2cdetect -l` lists the adapters)";
  const struct {
    const char* port;
    const char* setting;  // NAME=VALUE for the emulation, or empty
    std::string message;
  } cases[] = {
      {"i2c:/dev/i2c-0", "DMT_EMU_REFUSE_OPEN=ENOENT", std::string("/dev/i2c-0: ") + kMissing},
      {"i2c:3", "", std::string("/dev/i2c-3: ") + kMissing},
      {"i2c:0", "DMT_EMU_REFUSE_OPEN=EACCES",
       "/dev/i2c-0: permission denied (add yourself to the 'i2c' group, or give the device a udev rule)"},
      {"i2c:0", "DMT_EMU_I2C_KIND=other", "/dev/i2c-0: not an I2C adapter"},
      {"i2c:0", "DMT_EMU_I2C_KIND=smbus",
       "/dev/i2c-0 (dmt31k emulated adapter): the adapter takes no plain I2C messages (no I2C_FUNC_I2C; an SMBus-only "
       "adapter cannot drive the module)"},
      {"i2c:0", "DMT_EMU_I2C_KIND=i801",
       "/dev/i2c-0 (SMBus I801 adapter at efa0): the adapter takes no plain I2C messages (no I2C_FUNC_I2C; an "
       "SMBus-only adapter cannot drive the module)"},
      {"i2c:", "", "--port=i2c:: expected i2c:/dev/i2c-N or i2c:N (N 0..255)"},
      {"i2c:x", "", "--port=i2c:x: expected i2c:/dev/i2c-N or i2c:N (N 0..255)"},
      {"i2c:/dev/i2c-256", "", "--port=i2c:/dev/i2c-256: expected i2c:/dev/i2c-N or i2c:N (N 0..255)"},
      {"i2c:/dev/i2c-01", "", "--port=i2c:/dev/i2c-01: expected i2c:/dev/i2c-N or i2c:N (N 0..255)"},
      {"i2c:/tmp/i2c-0", "", "--port=i2c:/tmp/i2c-0: expected i2c:/dev/i2c-N or i2c:N (N 0..255)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::ofstream(dir.file("run.keys")) << "shot early.png\nkey Enter\n";
    EmuSettings settings;
    const std::string s = c.setting;
    if (!s.empty()) settings.emplace_back(s.substr(0, s.find('=')), s.substr(s.find('=') + 1));
    const auto r = run_emulated({std::string("--port=") + c.port, "--headless", "--keys=run.keys"}, dir.path, settings, 30);
    EXPECT_EQ(r.status, 2) << c.port << " " << c.setting;
    EXPECT_EQ(r.err, "dmt31k: " + c.message + "\n") << c.setting;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::ifstream(dir.file("early.png")).good()) << "nothing was drawn";
  }
}

TEST(I2cAdapter, VcdStaysWithTheSimulatedLines) {
  TempDir dir;
  const auto r = run_dmt31k({kAdapter, "--scan", "--vcd=w.vcd"}, dir.path);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dmt31k: --vcd watches the simulated module's lines only (--port=sim)\n");
}

// --- the no-UI modes ----------------------------------------------------------

// On an adapter, a bus others may share, the scan keeps to the module's
// addresses (or with --scan=all to the 7-bit range a device can have) and
// probes by a read where a write could change a device.
TEST(I2cAdapterModes, ScanProbesTheModulesAddressesOrWithAllTheDeviceRange) {
  const struct {
    bool direct, all;
    const char* c0_row;
    std::size_t main_probes;
  } cases[] = {
      {false, false, "c0: -- -- -- --", 6},
      {true, false, "c0: -- c2 -- --", 6},
      {false, true, "c0: -- -- -- -- -- -- -- --", 112},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.direct ? "direct" : "through") + (c.all ? " all" : ""));
    TempDir dir;
    EmuSettings settings;
    if (c.direct) settings.emplace_back("DMT_EMU_SIM_TUNER", "direct");
    // t0 with the tuner on the main bus; t1 (the default) lists what answers
    // behind the repeater in a second table.
    const auto r = run_emulated({kAdapter, c.direct ? "t0" : "t1", c.all ? "--scan=all" : "--scan", "--trace=t.txt"},
                                dir.path, settings, 60);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "nothing asked: not on a terminal";
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), c.direct ? 18u : 36u) << r.out;
    EXPECT_EQ(out[0], "i2c-0: dmt31k emulated adapter: bus lines adapter");
    EXPECT_EQ(out[2], "00:") << "0x00..0x0e are never probed on an adapter";
    EXPECT_EQ(out[3], c.all ? "10: -- -- -- -- -- -- -- --" : "10:");
    EXPECT_EQ(out[14], c.c0_row);
    EXPECT_EQ(out[15], c.all ? "d0: d0 -- -- -- -- -- -- --" : "d0: d0 --");
    EXPECT_EQ(out[17], "f0:");
    if (!c.direct) {
      EXPECT_EQ(out[18], "behind the repeater of 0xd0:");
      EXPECT_EQ(out[32], c.all ? "c0: -- c2 -- -- -- -- -- --" : "c0: -- c2 -- --");
      EXPECT_EQ(out[33], c.all ? "d0: -- -- -- -- -- -- -- --" : "d0: -- --");
    }
    const auto trace = transactions(slurp(dir.file("t.txt")));
    // The probes; behind the repeater also the read of its byte (one
    // transfer), each probe's opening write and the closing one.
    ASSERT_EQ(trace.size(), c.direct ? c.main_probes : c.main_probes + 1 + 2 * c.main_probes + 1) << trace.size();
    EXPECT_EQ(trace[0], c.all ? "S 10- P" : "S c0- P");
    EXPECT_NE(std::find(trace.begin(), trace.end(), "S d0+ P"), trace.end());
    if (c.all) {
      // 0x60..0x6e and 0xa0..0xbe (7-bit 0x30..0x37, 0x50..0x5f) by a read.
      EXPECT_NE(std::find(trace.begin(), trace.end(), "S 61- P"), trace.end());
      EXPECT_NE(std::find(trace.begin(), trace.end(), "S a1- P"), trace.end());
      EXPECT_EQ(std::find(trace.begin(), trace.end(), "S a0- P"), trace.end());
      EXPECT_NE(std::find(trace.begin(), trace.end(), "S 70- P"), trace.end());
    }
    if (!c.direct) {
      EXPECT_EQ(trace[c.main_probes + 1], "S d0+ 05+ 80+ P") << "opened before the probe";
      EXPECT_EQ(trace.back(), "S d0+ 05+ 00+ P") << "and closed at the end";
    }
  }
}

// A bus the adapter cannot reach is a failed line test, as on the ports
// (status 1, no table); one that fails during a table stops it there, named
// as the bus's failure, never as devices that do not answer.
TEST(I2cAdapterModes, ScanOnABusThatFailsEndsWithStatusOne) {
  const struct {
    const char* name;
    const char* value;
    const char* says;  // the last line of stdout
  } cases[] = {
      {"DMT_EMU_AT", "0:bus sda-low", "i2c-0: dmt31k emulated adapter: bus lines error"},
      {"DMT_EMU_AT", "0:i2c-fail ETIMEDOUT", "i2c-0: dmt31k emulated adapter: bus lines error"},
      {"DMT_EMU_AT", "0:i2c-fail EAGAIN", "i2c-0: dmt31k emulated adapter: bus lines error"},
      {"DMT_EMU_AT", "0:i2c-fail EIO", "i2c-0: dmt31k emulated adapter: bus lines error"},
      {"DMT_EMU_AT", "0:unplug", "i2c-0: dmt31k emulated adapter: the adapter is gone"},
      // the line check, the main table's six module addresses, the
      // repeater's byte, then the second table up to its fourth address
      {"DMT_EMU_FAIL_AFTER", "14", "the bus failed at 0xc6: the scan stops here"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto r = run_emulated({kAdapter, "--scan"}, dir.path, {{c.name, c.value}}, 60);
    EXPECT_EQ(r.status, 1) << c.value << ": " << r.out;
    const auto out = lines_of(r.out);
    ASSERT_FALSE(out.empty()) << c.value;
    EXPECT_EQ(out.back(), c.says) << c.value << ": " << r.out;
    if (std::string(c.name) == "DMT_EMU_AT") {
      EXPECT_EQ(out.size(), 1u) << c.value << ": no table";
    } else {
      EXPECT_NE(r.out.find("behind the repeater of 0xd0:\n"), std::string::npos) << "in the second table";
    }
  }
}

TEST(I2cAdapterModes, SweepAndBlindScanFindWhatTheSimFinds) {
  TempDir dir;
  const auto sim = run_dmt31k({"--sweep=1490:1510:2"}, dir.path);
  const auto adapter = run_emulated({kAdapter, "--sweep=1490:1510:2"}, dir.path, {}, 60);
  ASSERT_EQ(sim.status, 0) << sim.err;
  ASSERT_EQ(adapter.status, 0) << adapter.err;
  const auto a = lines_of(adapter.out), s = lines_of(sim.out);
  ASSERT_EQ(a.size(), 12u) << adapter.out;
  ASSERT_EQ(a.size(), s.size());
  EXPECT_EQ(a[0], s[0]);
  for (std::size_t i = 1; i < a.size(); ++i) {
    // mhz,agc1,agc2,power_db,pll_lock: the same row but for the noise.
    double amhz, apow, smhz, spow;
    int alock, slock;
    ASSERT_EQ(std::sscanf(a[i].c_str(), "%lf,%*d,%*d,%lf,%d", &amhz, &apow, &alock), 3) << a[i];
    ASSERT_EQ(std::sscanf(s[i].c_str(), "%lf,%*d,%*d,%lf,%d", &smhz, &spow, &slock), 3) << s[i];
    EXPECT_EQ(amhz, smhz);
    EXPECT_NEAR(apow, spow, 0.5) << a[i] << " / " << s[i];
    EXPECT_EQ(alock, 1) << a[i];
  }
  const auto scan = run_emulated({kAdapter, "--blindscan=1480:1520:2"}, dir.path, {}, 60);
  ASSERT_EQ(scan.status, 0) << scan.err;
  const auto rows = lines_of(scan.out);
  ASSERT_EQ(rows.size(), 2u) << scan.out;
  double mhz, sr;
  char cr[8] = {};
  ASSERT_EQ(std::sscanf(rows[1].c_str(), "%lf,%lf,%7[^,]", &mhz, &sr, cr), 3) << rows[1];
  EXPECT_NEAR(mhz, 1500.3, 0.1);
  EXPECT_NEAR(sr, 21.096, 21.096 * 0.005);
  EXPECT_STREQ(cr, "3/4");
}

// --- Debian's i2c-tools on the emulation ---------------------------------------

// The table rows of i2cdump / --dump ("00: a1 00 ..."), up to the width of --dump.
std::vector<std::string> dump_rows(const std::string& out, std::size_t width) {
  std::vector<std::string> rows;
  for (const auto& l : lines_of(out))
    if (std::regex_search(l, std::regex("^[0-9a-f]0: "))) rows.push_back(l.substr(0, width));
  return rows;
}

TEST(I2cTools, DetectListsTheDemodulatorAndADirectlyWiredTuner) {
  for (const bool direct : {false, true}) {
    TempDir dir;
    EmuSettings settings;
    if (direct) settings.emplace_back("DMT_EMU_SIM_TUNER", "direct");
    const auto r = run_emulated_program(DMT_I2CDETECT, {"-y", "0"}, dir.path, settings, 60);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 9u) << r.out;
    EXPECT_EQ(out[7], direct ? "60: -- 61 -- -- -- -- -- -- 68 -- -- -- -- -- -- -- "
                             : "60: -- -- -- -- -- -- -- -- 68 -- -- -- -- -- -- -- ")
        << r.out;
    for (std::size_t row = 1; row < 9; ++row) {
      if (row == 7) continue;
      EXPECT_EQ(out[row].find_first_of("0123456789abcdef", 4), std::string::npos) << "nothing else answers: " << out[row];
    }
  }
}

TEST(I2cTools, DumpShowsWhatTheToolsDumpShows) {
  TempDir dir;
  const auto tools = run_emulated_program(DMT_I2CDUMP, {"-y", "0", "0x68", "b"}, dir.path, {}, 60);
  ASSERT_EQ(tools.status, 0) << tools.err;
  const auto ours = run_emulated({kAdapter, "--dump"}, dir.path, {}, 60);
  ASSERT_EQ(ours.status, 0) << ours.err;
  auto our_rows = dump_rows(ours.out, 100);
  ASSERT_EQ(our_rows.size(), 4u) << ours.out;
  auto their_rows = dump_rows(tools.out, 51);  // "00:" and 16 values
  ASSERT_EQ(their_rows.size(), 16u) << tools.out;
  their_rows.resize(4);
  their_rows[3] = their_rows[3].substr(0, our_rows[3].size());  // --dump ends at 0x34
  // The low byte of the AGC2 integrator (0x19) moves with the noise of each
  // millisecond: the two runs read it at other moments.
  for (auto* rows : {&our_rows, &their_rows}) (*rows)[1].replace(4 + 3 * 9, 2, "..");
  EXPECT_EQ(our_rows, their_rows);
  EXPECT_EQ(our_rows[0].substr(0, 6), "00: a1");
}

TEST(I2cTools, TransferAndTheSmbusSizesReachTheRegisters) {
  TempDir dir;
  auto run = [&](const char* tool, std::vector<std::string> args) {
    const auto r = run_emulated_program(tool, args, dir.path, {}, 60);
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    return r.out;
  };
  EXPECT_EQ(run(DMT_I2CTRANSFER, {"-y", "0", "w1@0x68", "0x00", "r1"}), "0xa1\n");
  // One process each: every start has a module of its own, at power-on.
  EXPECT_EQ(run(DMT_I2CGET, {"-y", "0", "0x68", "0x00", "b"}), "0xa1\n");
  EXPECT_EQ(run(DMT_I2CGET, {"-y", "0", "0x68", "0x00", "w"}), "0x00a1\n") << "word data, low byte first";
  EXPECT_EQ(run(DMT_I2CGET, {"-y", "0", "0x68", "0x00", "i", "2"}), "0xa1 0x00\n") << "I2C block";
  EXPECT_EQ(run(DMT_I2CTRANSFER, {"-y", "0", "w3@0x68", "0x1f", "0x54", "0x62", "w1@0x68", "0x1f", "r2"}),
            "0x54 0x62\n")
      << "writes and a read in one transfer";
  const auto refused = run_emulated_program(DMT_I2CGET, {"-y", "0", "0x69", "0x00", "b"}, dir.path, {}, 60);
  EXPECT_NE(refused.status, 0) << "an address nothing answers is refused: " << refused.out;
}

}  // namespace
