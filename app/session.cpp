#include "app/session.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/measure.h"
#include "app/metrics_page.h"
#include "app/progress.h"
#include "app/sim_setup.h"
#include "charts/plot.h"
#include "control/main_menu.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "instrument/server.h"
#include "measurement/json_lines.h"
#include "measurement/recorder.h"
#include "platform/runtime/clock.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keyscript.h"
#include "platform/files/output.h"
#include "platform/screen/png.h"
#include "platform/ports/port.h"
#include "platform/ports/port_gpio.h"
#include "platform/ports/port_i2cdev.h"
#include "platform/ports/port_ppdev.h"
#include "platform/runtime/run.h"
#include "platform/runtime/service_loop.h"
#include "platform/runtime/signals.h"
#include "platform/runtime/waits.h"
#include "platform/files/trace.h"
#include "platform/screen/window.h"
#include "tuner/paths.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"
#include "web/panel.h"

#ifndef DMT_VERSION
#define DMT_VERSION "dev"
#endif

namespace app {
namespace {

// An output that cannot be made: named once, the run ends with status 3.
int output_failed(const std::string& error) {
  std::fprintf(stderr, "dmt31k: %s\n", error.c_str());
  platform::note_output_failure();
  platform::run_cleanups();
  return platform::exit_status(0);
}

// The log of a session, created once the session can start (a run that
// cannot start leaves an older log of that name alone). A log that failed
// makes the run end with status 3.
bool start_session_log(const std::string& path, bool append, std::string* error, bool* not_a_log) {
  if (path.empty()) return true;
  if (!measurement::start_recording(path, error, append, not_a_log)) return false;
  platform::at_end_of_run([] {
    if (!measurement::stop_recording()) platform::note_output_failure();
  });
  return true;
}

// --json-lines: the passes as JSON lines until the end of the run.
bool start_session_json(const Options& options, std::string* error) {
  if (!options.json_lines) return true;
  if (!measurement::start_json_lines(*options.json_lines, options.json_interval_s, error)) return false;
  platform::at_end_of_run([] {
    if (!measurement::stop_json_lines()) platform::note_output_failure();
  });
  return true;
}

// The port the options name, as the bus's backend; the simulated module
// when it is one.
bool open_port(const Options& options, sim::Module** module, std::string* error) {
  using Port = Options::Port;
  if (options.port == Port::Sim) {
    auto built = build_sim(options, error);
    if (!built) return false;
    *module = built.get();
    platform::set_port_backend(std::move(built));
  } else if (options.port == Port::I2c) {
    auto adapter = platform::open_i2cdev(options.device, error);
    if (!adapter) return false;
    platform::set_i2c_adapter(std::move(adapter));
  } else {
    auto port = options.port == Port::Gpio ? platform::open_gpio(options.gpio, error) : platform::open_ppdev(options.device, error);
    if (!port) return false;
    platform::set_port_backend(std::move(port));
  }
  return true;
}

// --trace and --vcd, made only once everything else has been checked, so
// that a refused run leaves every file as it was; closed at the end of the
// run after the last transfer.
bool open_outputs(const Options& options, sim::Module* module, std::string* error) {
  static std::FILE* trace = nullptr;  // outlives every clean-up that may still write
  static std::FILE* vcd = nullptr;
  std::vector<std::FILE*> outputs;
  if (!platform::create_outputs({options.trace, options.vcd}, &outputs, error) ||
      (options.with_screen() && !platform::make_shots_dir(options.shots, error)))
    return false;
  trace = outputs[0];
  vcd = outputs[1];
  if (trace) platform::set_trace_sink(trace);
  platform::set_transfer_trace(!module);  // the simulated module's monitor traces its own wire
  if (vcd && module) module->set_vcd(vcd);
  platform::at_end_of_run([module] {
    if (module) module->flush_trace();  // a transfer still open, and the closing VCD stamp
    platform::set_trace_sink(nullptr);
    platform::set_port_backend(nullptr);  // releases a claimed port (and ends the module)
    platform::set_i2c_adapter(nullptr);
    platform::close_output(trace);
    platform::close_output(vcd);
    trace = vcd = nullptr;
  });
  return true;
}

sim::Module* g_module = nullptr;  // the simulated module of this run, if any

}  // namespace

merit::SimCommand sim_command() {
  if (!g_module) return {};
  sim::Module* module = g_module;
  return [module](const std::string& what, std::string* why) { return module->command(what, why); };
}

int refuse_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 2;
}

int print_guide(const Options& options) {
  if (options.version) {
    std::printf("dmt31k %s\n", DMT_VERSION);
    return 0;
  }
  cmdarg_help();
  std::fputs(options_table(), stdout);
  std::fputs(window_keys_help(), stdout);
  return 0;
}

std::optional<int> start_run(const Options& options, int argc, char** argv, int& iic_bus_speed) {
  std::string error;
  gval_init();
  setharderr();
  record_tuned_rx([] { return with_active_pll([](auto& d) { return d.rd_rxfrq(); }) / 1e6; });
  pll5659.set_u_send(s0299_5659_send);
  pll5659.set_u_rd(s0299_5659_rd);
  if (!read_start_options(argc, argv, iic_bus_speed)) return 0;
  // A signal stops a no-UI mode at its next step with what it has; it ends
  // the tool as closing the window does.
  if (options.with_screen()) {
    platform::end_run_on_stop_signal();
  } else {
    platform::key_on_stop_signal();
    start_progress(options.quiet);
  }

  platform::use_clock(options.uses_virtual_clock() ? platform::ClockKind::Virtual : platform::ClockKind::Real);

  // A script that does not parse ends the run before any file is written.
  const bool scripted = !options.keys.empty() && options.mode != Options::Mode::Scan && options.mode != Options::Mode::Dump;
  if (scripted) {
    // On a real port there is no simulated module: a sim line is a script
    // error at load, not a message in the middle of a run that ends with 0.
    if (options.port == Options::Port::Sim) platform::set_sim_validator(sim::Module::check_command);
    if (!(!options.with_screen() ? load_measure_script(options.keys, &error) : platform::load_key_script(options.keys, &error)))
      return refuse_start(error);
  }

  sim::Module* module = nullptr;
  if (!open_port(options, &module, &error)) return refuse_start("dmt31k: " + error);
  g_module = module;
  // Test support, never for a real module: the simulated one (in the process
  // or behind the emulated port) needs no time to settle, so the suites that
  // serve it take the diagnosis's screen pauses in no real time (the clock
  // still reads as after them).
  if (std::getenv("DMT_TEST_QUICK_START")) platform::skip_pauses(true);
  // A synthesizer behind the repeater hears only what the tool sends it
  // through the repeater: an SP5659 with t1.
  const bool through = options.tuner_given ? options.tuner_through : !options.pll_sp5055;
  if (module && through && (pll_type == 0 || iic_mode == 0) && options.mode != Options::Mode::Scan &&
      options.mode != Options::Mode::Dump)
    std::fprintf(stderr,
                 "dmt31k: the simulated synthesizer is behind the repeater, which the tool opens only for an SP5659 "
                 "with t1: with %s it is never reached (--sim-tuner=direct puts it on the main bus)\n",
                 pll_type == 0 ? "p0" : "t0");
  if (scripted && module)
    platform::set_sim_handler([module](const std::string& what, std::string* why) { return module->command(what, why); });
  const bool with_ui = options.with_screen();
  if (!with_ui) boards_unseen();  // the reading alone: no screen shows them
  // The instrument port is bound before anything is drawn or written, so a
  // port in use is one line and status 2 like any other refused start.
  if (options.serve) {
    instrument::ServerOptions so{*options.serve, options.port_text, DMT_VERSION, {}, {}, {}};
    if (module) {
      so.sim = [module](const std::string& what, std::string* why) { return module->command(what, why); };
      so.sim_esn0 = [module] { return module->esn0(); };
      so.sim_level = [module] { return module->level_dbm(); };
    }
    if (!instrument::start_server(so, &error)) return refuse_start("dmt31k: --serve: " + error);
    platform::at_end_of_run([] { instrument::stop_server(); });
  }
  if (with_ui) {
    platform::set_shots_dir(options.shots);
    if (!platform::open_window({options.headless, options.scale}, &error)) return refuse_start("dmt31k: " + error);
  }

  if (!start_metrics_page(options, DMT_VERSION, &error)) return refuse_start(error);
  // After the metrics page: on the same address the two share one server.
  if (options.web) {
    if (!web::start_panel({*options.web, options.port_text, DMT_VERSION, options.log}, &error))
      return refuse_start("dmt31k: --web: " + error);
    platform::at_end_of_run(web::stop_panel);
  }

  // Everything has been checked: only now are the outputs created, all or
  // none, so that a run refused above leaves every file as it was.
  if (!open_outputs(options, module, &error)) return output_failed(error);
  charts::set_fixed_y(options.ymin, options.ymax);
  return std::nullopt;
}

int run_window(const Options& options, int iic_bus_speed) {
  std::string error;
  if (bool not_a_log = false; !start_session_log(options.log, options.log_append, &error, &not_a_log) ||
                               !start_session_json(options, &error)) {
    std::fprintf(stderr, "dmt31k: %s\n", error.c_str());
    if (not_a_log) return 2;  // the run never started
    platform::note_output_failure();
    return 0;
  }
  if (options.serves()) {
    platform::end_run_on_signals();
    if (options.headless && options.keys.empty()) platform::run_unattended();
  }
  return run_tool(iic_bus_speed);
}

int end_run(int status) {
  platform::run_cleanups();
  clear_progress();
  if (platform::stop_signal() != 0) {
    std::fprintf(stderr, "dmt31k: stopped by %s\n", platform::stop_signal_name());
    return platform::status_after_signal(status);
  }
  // stdout's reader went away: 128 + SIGPIPE, as a shell shows it, once
  // every file is written.
  if (platform::stdout_closed()) return 141;
  return platform::exit_status(status);
}

}  // namespace app
