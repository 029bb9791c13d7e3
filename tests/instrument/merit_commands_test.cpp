// The figures of merit over the instrument, in this process on the simulated
// module and the virtual clock: the bench set up as the no-UI modes set it up
// and settled on its carrier, then MEAS:THR?, MEAS:LOCK?, MEAS:CAPT? and MEAS:LEV?; each
// answer is the CSV the mode itself writes for the same module and seed, and
// the module is left as it was. Then what each command refuses, and how.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/capture.h"
#include "app/lock_stats.h"
#include "app/noui_setup.h"
#include "app/options.h"
#include "app/sim_setup.h"
#include "app/threshold.h"
#include "control/merit_runs.h"
#include "control/startup.h"
#include "globals/data_out.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "instrument/actions.h"
#include "instrument/commands.h"
#include "platform/ports/port.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/service_loop.h"
#include "sim/module.h"
#include "stv0299/stv0299.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "tuner/paths.h"
#include "tuner/sp5659.h"
#include "ui/panel.h"

namespace {

using instrument::execute;
using instrument::Outcome;
using instrument::Session;

std::vector<int> codes(const Session& s) {
  std::vector<int> out;
  for (const auto& e : s.errors) out.push_back(e.first);
  return out;
}

// The bytes of a definite-length block answer; empty when it is not one.
std::string block_body(const std::string& answer) {
  if (answer.size() < 2 || answer[0] != '#' || answer[1] < '1' || answer[1] > '9') return "";
  const std::size_t digits = static_cast<std::size_t>(answer[1] - '0');
  if (answer.size() < 2 + digits) return "";
  const std::size_t length = std::stoul(answer.substr(2, digits));
  if (answer.size() != 2 + digits + length) return "";
  return answer.substr(2 + digits);
}

// A served bench in this process: the module the command line builds, set up
// as the mode sets it up, settled on its carrier, at rest at the main menu.
class MeritBench {
 public:
  // settle false: not yet waited for lock, the clock where the mode's stands after its set-up.
  explicit MeritBench(std::vector<std::string> args, bool real_port = false, bool settle = true) {
    args.insert(args.begin(), {"dmt31k", "--measure=1"});  // a mode that sets up as the figures do
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::string error;
    if (!app::parse_options(static_cast<int>(argv.size()), argv.data(), options_, error)) throw std::runtime_error(error);
    platform::reset_clock(platform::ClockKind::Virtual);
    gval_init();
    setharderr();
    record_tuned_rx([] { return with_active_pll([](auto& d) { return d.rd_rxfrq(); }) / 1e6; });
    pll5659.set_u_send(s0299_5659_send);
    pll5659.set_u_rd(s0299_5659_rd);
    auto module = app::build_sim(options_, &error);
    if (!module) throw std::runtime_error(error);
    module_ = module.get();
    platform::set_port_backend(std::move(module));
    if (app::set_up_module(options_, 1) != 0) throw std::runtime_error("the set-up failed");
    if (settle) merit_runs::lock_after(app::tuning_started_us(), 3000);  // as a served bench stands on its carrier
    auto& progress = start_up_progress_for_update();
    progress.identity_read = progress.tuned = progress.main_menu = true;
    bench_.port_name = real_port ? "/dev/parport0" : "sim";
    if (!real_port) {
      bench_.sim = [this](const std::string& what, std::string* why) { return module_->command(what, why); };
      bench_.sim_esn0 = [this] { return module_->esn0(); };
      bench_.sim_level = [this] { return module_->level_dbm(); };
    }
    session.bench = &bench_;
  }
  ~MeritBench() { platform::set_port_backend(nullptr); }
  MeritBench(const MeritBench&) = delete;
  MeritBench& operator=(const MeritBench&) = delete;

  sim::Module& module() { return *module_; }

  // The command's answer, run as the server runs it: at rest, the front
  // panel at its top column.
  std::string ask(const std::string& command) {
    session.answers.clear();
    const platform::RestScope rest;
    const SelectionLevel top;
    EXPECT_EQ(execute(session, command), Outcome::Done) << command;
    return session.answers;
  }

  Session session;

 private:
  app::Options options_;
  sim::Module* module_ = nullptr;
  instrument::Bench bench_;
};

// The module as a figure may change it.
struct Setting {
  double rx_mhz, tuned_mhz, baud, esn0;
  int err_src, noe;
  bool operator==(const Setting&) const = default;
};
Setting setting_of(MeritBench& b) {
  return {instrument::current_rx_mhz(), with_active_pll([](auto& d) { return d.rd_rxfrq(); }) / 1e6, symb_rate,
          b.module().esn0(), err_src(), noe()};
}

const char* const kCarrier = "--sim-carriers=1500.3:21.096:3/4:4.5";

// The bench's events while it listens.
struct Events : data_out::Listener {
  Events() { data_out::listen(this); }
  ~Events() override { data_out::unlisten(this); }
  void event(double, std::string_view text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

TEST(MeritCommands, LockTriesAreTheModesOwnForTheSameSeed) {
  TempDir dir;
  for (const char* by : {"retune", "reset"}) {
    SCOPED_TRACE(by);
    const auto mode = run_dmt31k({"--lock-stats=30", std::string("--lock-by=") + by, "--freq=1500.3", kCarrier,
                                  "--sim-seed=3", "--clock=virtual", "--points=tries.csv"},
                                 dir.path, 60);
    ASSERT_EQ(mode.status, 0) << mode.err;
    MeritBench bench({"--freq=1500.3", kCarrier, "--sim-seed=3", "--clock=virtual"});
    const Setting before = setting_of(bench);
    const Events events;
    const std::string answer = bench.ask(std::string("MEAS:LOCK? 30,") + (by[2] == 't' ? "RETUNE" : "res"));
    EXPECT_EQ(events.texts, std::vector<std::string>{std::string("lock-stats 30 ") + by}) << "the log tells of it";
    EXPECT_TRUE(bench.session.errors.empty()) << bench.session.errors.front().second;
    const std::string csv = block_body(answer);
    EXPECT_EQ(csv, slurp(dir.file("tries.csv"))) << answer;
    EXPECT_EQ(lines_of(csv).size(), 31u);
    EXPECT_NE(csv.find(",,0\n"), std::string::npos) << "0.5 dB over the lock threshold, some tries fail";
    EXPECT_TRUE(setting_of(bench) == before) << "the tuning is put back";
  }
}

TEST(MeritCommands, TheCaptureMapIsTheModesOwnForTheSameGrid) {
  TempDir dir;
  const char* const carrier = "--sim-carriers=1500:27.5:3/4:9";
  const auto mode = run_dmt31k({"--capture", "--freq=1500", "--sr=27.5", carrier, "--sim-seed=5", "--clock=virtual",
                                "--capture-offset=6", "--capture-ppm=800", "--capture-grid=7x5", "--capture-tries=2",
                                "--points=cells.csv"},
                               dir.path, 60);
  ASSERT_EQ(mode.status, 0) << mode.err;
  MeritBench bench({"--freq=1500", "--sr=27.5", carrier, "--sim-seed=5", "--clock=virtual"});
  const Setting before = setting_of(bench);
  const std::string csv = block_body(bench.ask("MEAS:CAPT? 6MHZ,800PPM,7,5,2"));
  EXPECT_TRUE(bench.session.errors.empty());
  EXPECT_EQ(csv, slurp(dir.file("cells.csv")));
  EXPECT_EQ(lines_of(csv).size(), 36u);
  EXPECT_TRUE(setting_of(bench) == before) << "the symbol rate and the tuning are put back";

  // Left out, the grid is --capture's own: 15 x 15 cells of 5 tries.
  const std::string whole = block_body(bench.ask("MEAS:CAPT?"));
  ASSERT_EQ(lines_of(whole).size(), 226u) << whole.substr(0, 200);
  EXPECT_EQ(lines_of(whole)[1], "-8.000,-1000.0,5,0,0.00");
}

TEST(MeritCommands, TheThresholdIsTheModesOwnAndTheCarrierGetsItsEsN0Back) {
  TempDir dir;
  const char* const carriers = "--sim-carriers=1500.3:21.096:3/4:9;1000.2:27.5:1/2:8";
  const auto mode =
      run_dmt31k({"--threshold=1000.2:27.5", carriers, "--sim-seed=9", "--clock=virtual"}, dir.path, 60);
  ASSERT_EQ(mode.status, 0) << mode.err;
  // The bench names its carrier as FREQ? does: the synthesizer's step after the set-up.
  const auto tuned =
      run_dmt31k({"--threshold=1500.25:21.096", carriers, "--sim-seed=9", "--clock=virtual"}, dir.path, 60);
  ASSERT_EQ(tuned.status, 0) << tuned.err;

  MeritBench bench({"--freq=1500.3", "--sr=21.096", carriers, "--sim-seed=9", "--clock=virtual"});
  const Setting before = setting_of(bench);
  EXPECT_EQ(before.esn0, 9);
  EXPECT_EQ(block_body(bench.ask("MEAS:THR?")), tuned.out) << "the carrier tuned";
  EXPECT_TRUE(setting_of(bench) == before) << "its Es/N0 and the error counter's set-up are put back";
  // Another carrier: tuned, measured, and the bench back on its own.
  EXPECT_EQ(block_body(bench.ask("MEAS:THR? 1000.2,27.5")), mode.out);
  EXPECT_TRUE(bench.session.errors.empty());
  EXPECT_TRUE(setting_of(bench) == before);
  EXPECT_EQ(bench.ask("FREQ?") + ";" + bench.ask("SRAT?"), "1500.25;21.096");
}

TEST(MeritCommands, TheLevelSweepAnswersTheModesCalibrationFileAndPutsTheLevelBack) {
  TempDir dir;
  const char* const carrier = "--sim-carriers=1500.3:21.096:3/4:9";
  const auto mode = [&](const char* sweep, const char* file) {
    const auto r = run_dmt31k({sweep, "--freq=1500.3", carrier, "--sim-seed=4", "--clock=virtual",
                               std::string("--level-out=") + file},
                              dir.path, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    return slurp(dir.file(file));
  };
  const std::string part = mode("--level-sweep=-60:-20:2", "part.csv");
  const std::string whole = mode("--level-sweep", "whole.csv");

  // The AGCs' noise follows the clock: each bench starts where the mode's run stood after its set-up.
  {
    MeritBench bench({"--freq=1500.3", carrier, "--sim-seed=4", "--clock=virtual"}, false, false);
    const Events events;
    EXPECT_EQ(block_body(bench.ask("MEAS:LEV?")), whole) << "left out, the range is --level-sweep's own";
    EXPECT_TRUE(bench.session.errors.empty());
    EXPECT_EQ(events.texts, std::vector<std::string>{"level-sweep -70.00:-10.00:1.00"}) << "the log tells of it";
  }
  MeritBench bench({"--freq=1500.3", carrier, "--sim-seed=4", "--clock=virtual"}, false, false);
  const double level = bench.module().level_dbm();
  ASSERT_TRUE(std::isfinite(level));
  const Setting before = setting_of(bench);
  const std::string csv = block_body(bench.ask("MEAS:LEV? -60DBM,-20,2DB"));
  EXPECT_TRUE(bench.session.errors.empty()) << bench.session.errors.front().second;
  EXPECT_EQ(csv, part);
  EXPECT_EQ(lines_of(csv).size(), 21u) << csv;
  EXPECT_NEAR(bench.module().level_dbm(), level, 1e-9) << "the carrier's level is put back";
  EXPECT_TRUE(setting_of(bench) == before);

  // Where AGC1 does not follow the level there is nothing to answer, and the level is still put back.
  bench.session.errors.clear();
  EXPECT_EQ(bench.ask("MEAS:LEV? -100,-95"), "");
  ASSERT_EQ(codes(bench.session), std::vector<int>{-200});
  EXPECT_EQ(bench.session.errors.front().second,
            "Execution error;AGC1 moves less than 1 count a dB everywhere from -100.00 to -95.00 dBm: nothing to "
            "calibrate");
  EXPECT_NEAR(bench.module().level_dbm(), level, 1e-9);
}

TEST(MeritCommands, ParametersAreRefusedBeforeTheModuleIsTouched) {
  struct Case {
    const char* command;
    int code;
  };
  const Case cases[] = {
      {"MEAS:LOCK?", -102},           {"MEAS:LOCK? x", -102},          {"MEAS:LOCK? 0", -222},
      {"MEAS:LOCK? 100001", -222},    {"MEAS:LOCK? 5,SIDEWAYS", -222}, {"MEAS:LOCK? 5,\"RESET\"", -102},
      {"MEAS:LOCK? 5,RES2", -102},    {"MEAS:LOCK? 5,RESET,1", -108},  {"MEAS:LOCK 5", -113},
      {"MEAS:THR? 949", -222},        {"MEAS:THR? 1500,60", -222},     {"MEAS:THR? 1500,21,3", -108},
      {"MEAS:THR? 3/4", -102},        {"MEAS:CAPT? 8", -102},          {"MEAS:CAPT? 8,1000,15", -102},
      {"MEAS:CAPT? 51,1000", -222},   {"MEAS:CAPT? 8,30001", -222},    {"MEAS:CAPT? 8,1000,0,15", -222},
      {"MEAS:CAPT? 8,1000,15,102", -222}, {"MEAS:CAPT? 8,1000,15,15,1001", -222},
      {"MEAS:CAPT? 8,1000,15,15,5,1", -108}, {"MEAS:CAPT? 8DB,1000", -102},
      {"MEAS:LEV? -60", -102},        {"MEAS:LEV? low,-20", -102},     {"MEAS:LEV? -60MHZ,-20", -102},
      {"MEAS:LEV? -151,-20", -222},   {"MEAS:LEV? -60,51", -222},      {"MEAS:LEV? -40,-40", -222},
      {"MEAS:LEV? -60,-20,0.05", -222}, {"MEAS:LEV? -60,-20,51", -222}, {"MEAS:LEV? -150,50,0.1", -222},
      {"MEAS:LEV? -60,-20,1,1", -108},
  };
  for (const Case& c : cases) {
    Session s;
    EXPECT_EQ(execute(s, c.command), Outcome::Done) << c.command;
    EXPECT_EQ(codes(s), std::vector<int>{c.code}) << c.command;
    EXPECT_EQ(s.answers, "") << c.command;
  }
}

TEST(MeritCommands, RefusedWhileThePanelIsInUseOnARealPortAndWithoutLock) {
  MeritBench bench({"--freq=1500.3", "--sim-carriers=1500.3:21.096:3/4:9", "--clock=virtual"});
  {
    const SelectionLevel form;  // a form open over the main menu
    for (const char* c : {"MEAS:THR?", "MEAS:LOCK? 3", "MEAS:CAPT?", "MEAS:LEV?"}) {
      Session s;
      const platform::RestScope rest;
      const SelectionLevel top;
      EXPECT_EQ(execute(s, c), Outcome::Done) << c;
      ASSERT_EQ(codes(s), std::vector<int>{-221}) << c;
      EXPECT_EQ(s.errors.front().second, "Settings conflict;the front panel is in use");
    }
  }
  struct Case {
    const char* sim;      // what happens to the module first
    const char* command;
    const char* text;     // the -200's text
  };
  const Case cases[] = {
      {"carrier off", "MEAS:LOCK? 2", "Execution error;no try locked within 3000 ms"},
      {"carrier off", "MEAS:CAPT? 1,100,1,1,1", "Execution error;no try locked within 500 ms"},
      {"carrier off", "MEAS:THR?", "Execution error;1500.250 MHz: no lock within 3000 ms"},
      {"demod off", "MEAS:LOCK? 2", "Execution error;try 1: the demodulator stopped answering"},
      {"demod off", "MEAS:THR?", "Execution error;1500.250 MHz: the demodulator stopped answering"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sim) + ", " + c.command);
    std::string why;
    ASSERT_TRUE(bench.module().command(c.sim, &why)) << why;
    bench.session.errors.clear();
    EXPECT_EQ(bench.ask(c.command), "");
    ASSERT_EQ(codes(bench.session), std::vector<int>{-200});
    EXPECT_EQ(bench.session.errors.front().second, c.text);
    ASSERT_TRUE(bench.module().command(std::string(c.sim).replace(std::string(c.sim).find("off"), 3, "on"), &why));
    if (std::string(c.sim) == "demod off") {
      // The recovery is the monitor's; a failure it has not yet cleared answers at once.
      bench.session.errors.clear();
      EXPECT_EQ(bench.ask("MEAS:CAPT?"), "");
      ASSERT_EQ(codes(bench.session), std::vector<int>{-200});
      EXPECT_EQ(bench.session.errors.front().second, "Execution error;demodulator 0xd0 does not respond");
      iic_error = link_no_ack = tu_no_ack = 0;  // as the monitor's recovery leaves them
    }
  }

  MeritBench real({"--freq=1500.3", "--sim-carriers=1500.3:21.096:3/4:9", "--clock=virtual"}, true);
  EXPECT_EQ(real.ask("MEAS:THR?"), "");
  ASSERT_EQ(codes(real.session), std::vector<int>{-221});
  EXPECT_EQ(real.session.errors.front().second, "Settings conflict;no channel sets the Es/N0 on a real port");
  real.session.errors.clear();
  EXPECT_EQ(real.ask("MEAS:LEV? -60,-20"), "");
  ASSERT_EQ(codes(real.session), std::vector<int>{-221});
  EXPECT_EQ(real.session.errors.front().second, "Settings conflict;no channel sets the level on a real port");
  EXPECT_EQ(lines_of(block_body(real.ask("MEAS:LOCK? 2"))).size(), 3u) << "the tries need no channel";
}

}  // namespace
