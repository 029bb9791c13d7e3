// What every run of the module goes through around its mode: the guide,
// then the port, clock, trace, screen and services wired from the options
// before the mode runs, and the clean-ups and the exit status after it.
#pragma once
#include <optional>
#include <string>

#include "app/options.h"
#include "merit/channel.h"

namespace app {

// A refused start: the one-line message, status 2.
int refuse_start(const std::string& message);

// --help or --version: the guide or the version line on stdout, status 0.
int print_guide(const Options& options);

// Wires the backends the options ask for. Nothing when the run may go on;
// else the status it ends with, its reason printed. `iic_bus_speed` is the
// letter options' bus speed.
std::optional<int> start_run(const Options& options, int argc, char** argv, int& iic_bus_speed);

// The simulated module's `sim` command once start_run has opened it; empty
// on a real port.
merit::SimCommand sim_command();

// The tool itself: the window (or --headless), its log and its services.
int run_window(const Options& options, int iic_bus_speed);

// Runs the clean-ups and gives the status the program exits with.
int end_run(int status);

}  // namespace app
