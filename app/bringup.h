// --bringup=FILE.tar.gz: the report a helper asks for when a first module
// does not work. In order: the line test (or the adapter's functions and
// name), the scan, the register dump, the calibration with its figures, the
// start-up and ten seconds of monitoring (with the run's trace, and its VCD
// on the simulated module), the chip against the built-in defaults, and the
// system facts (kernel, the device node's owner and mode, the user's groups,
// the kernel's I2C adapters). One archive of a folder of files with a
// README.txt summary, which is printed too.
#pragma once
#include <string>

#include "app/options.h"

namespace app {

// Where the run's trace and VCD go while the report is made: set on the
// options before the run is wired.
struct BringupFiles {
  std::string folder;  // a fresh folder for the report's files
  std::string trace, vcd;
};

// Makes the folder (null-terminated error on failure: false).
bool prepare_bringup(Options& options, BringupFiles& files, std::string* error);

// Runs the steps into the folder and prints the summary: 0 everything
// passed, 1 the module or the bus failed somewhere. `ask`: the scan of an
// adapter's bus asks first (a terminal, no --yes).
int run_bringup(const Options& options, const BringupFiles& files, int iic_bus_speed, bool ask);

// Once the run's trace and VCD are closed: the folder into the archive (and
// gone). The status, or 3 when the archive cannot be written.
int finish_bringup(const Options& options, const BringupFiles& files, int status);

}  // namespace app
