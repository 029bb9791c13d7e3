// Entry point: reads the options and runs the mode they ask for. What the
// options wire around a mode (the port, clock, trace, screen, services) is
// app/session.h's; an option's own code is where its value is used.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "app/bringup.h"
#include "app/capture.h"
#include "app/level_sweep.h"
#include "app/lock_stats.h"
#include "app/measure.h"
#include "app/options.h"
#include "app/plot.h"
#include "app/qualify.h"
#include "app/scan.h"
#include "app/session.h"
#include "app/sr_range.h"
#include "app/sweep.h"
#include "app/threshold.h"
#include "platform/runtime/signals.h"

int main(int argc, char** argv) {
  platform::survive_closed_stdout();
  app::Options options;
  std::string error;
  if (!app::parse_options(argc, argv, options, error)) return app::refuse_start(error);
  if (options.help || options.version) return app::print_guide(options);
  // The report folders are plain arguments of this mode alone.
  if (options.mode == app::Options::Mode::Compare) return app::run_compare_reports(options, argc, argv);
  // The tool reads its letters as it always has and passes over the rest;
  // a no-UI run, which no letter can repair afterwards, refuses it.
  for (const std::string& line : app::foreign_arguments(argc, argv)) {
    if (!options.with_screen()) return app::refuse_start("dmt31k: " + line);
    std::fprintf(stderr, "dmt31k: %s; ignored\n", line.c_str());
  }
  // A calibration that cannot be used stops the run before anything starts.
  if (const int status = app::load_level_cal(options)) return status;
  using Mode = app::Options::Mode;
  if (options.mode == Mode::Plot) return app::run_plot(options);  // no port, no module
  if (options.mode == Mode::Qualify) return app::run_qualify(options, argc, argv);  // each item a child run

  // The bring-up report keeps the run's trace (and VCD) among its files.
  app::BringupFiles bringup;
  if (options.mode == Mode::Bringup && !app::prepare_bringup(options, bringup, &error))
    return app::refuse_start(error);

  int bus_speed = 1;
  if (const std::optional<int> refused = app::start_run(options, argc, argv, bus_speed)) return *refused;
  const bool fast_bus = bus_speed != 0;
  const bool ask = !options.yes && isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
  int status = 0;
  switch (options.mode) {
    case Mode::Bringup:
      status = app::run_bringup(options, bringup, bus_speed, ask);
      return app::finish_bringup(options, bringup, app::end_run(status));
    case Mode::Scan:
      status = app::run_scan(fast_bus, stdout, {options.scan_all, ask});
      break;
    case Mode::Dump:
      status = options.compare.empty() ? app::run_dump(fast_bus, options.dump_addr, stdout)
                                       : app::run_compare(fast_bus, options.dump_addr, options.compare, stdout, stderr);
      break;
    case Mode::Measure:
      status = app::run_measure(options, bus_speed);
      break;
    case Mode::Sweep:
    case Mode::Blindscan:
      status = app::run_spectrum(options, bus_speed);
      break;
    case Mode::LockStats:
      status = app::run_lock_stats(options, bus_speed);
      break;
    case Mode::Capture:
      status = app::run_capture(options, bus_speed);
      break;
    case Mode::Threshold:
      status = app::run_threshold(options, bus_speed, app::sim_command());
      break;
    case Mode::BerCurve:
      status = app::run_ber_curve(options, bus_speed, app::sim_command());
      break;
    case Mode::SrRange:
      status = app::run_sr_range(options, bus_speed, app::sim_command());
      break;
    case Mode::LevelSweep:
      status = app::run_level_sweep(options, bus_speed, app::sim_command());
      break;
    case Mode::Plot:  // returned above, before any port
    case Mode::Qualify:
    case Mode::Compare:
    case Mode::Tool:
      status = app::run_window(options, bus_speed);
      break;
  }
  return app::end_run(status);
}
