// The "--" options of the command line (the letter options are the tool's own).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/listen.h"
#include "platform/port_gpio.h"
#include "spectrum/sweep.h"

namespace app {

struct Options {
  enum class Port { Sim, Ppdev, Device, Gpio } port = Port::Sim;
  std::string device;      // with Port::Device
  platform::GpioWiring gpio;  // with Port::Gpio
  bool headless = false;
  std::string keys;
  std::string shots = ".";
  std::optional<bool> virtual_clock;  // unset: virtual with --headless on the sim
  std::string trace;
  std::string vcd;
  int scale = 0;  // 0: the largest that fits
  bool tuner_through = true;
  bool pll_sp5055 = false;
  std::array<uint16_t, 3> lpt{0x378, 0, 0};
  int module_lpt = 1;
  std::string carriers;  // empty: the default transponders
  uint32_t seed = 1;
  bool scan = false;
  bool dump = false;
  uint8_t dump_addr = 0xD0;
  // Data out: the measurement log, the measure mode and the pictures.
  std::string log;                      // --log=FILE.csv
  std::optional<double> measure_s;      // --measure=SECONDS
  std::string cnf;                      // --cnf=FILE
  std::optional<double> freq_mhz;       // --freq=MHZ
  std::optional<double> sr_msps;        // --sr=MSPS
  std::optional<int> lock_timeout_ms;  // --lock-timeout=MS (default 3000)
  std::string png;                      // --png=FILE.png
  std::string plot;                     // --plot=FILE.csv
  // Spectrum: --sweep[=START:STOP:STEP], --blindscan[=START:STOP:STEP].
  bool sweep = false;
  bool blindscan = false;
  spectrum::Range spectrum_range;
  // Network services: --serve[=[HOST:]PORT], --metrics[=[HOST:]PORT] and
  // the page's bench label --bench-name=NAME.
  std::optional<platform::ListenAddress> serve;
  std::optional<platform::ListenAddress> metrics;
  std::string bench_name;
  bool help = false;
  bool version = false;

  // A network service runs: the clock is real and a headless run needs no
  // key script (it serves until SIGINT or SIGTERM).
  bool serves() const { return serve.has_value() || metrics.has_value(); }
  bool uses_virtual_clock() const { return virtual_clock.value_or(headless && port == Port::Sim && !serves()); }
};

// Reads every argument that begins with "--"; the others are left to the
// letter parser. On a bad option returns false with a one-line message.
bool parse_options(int argc, char** argv, Options& out, std::string& error);

// The table of "--" options printed by --help after the letter guide.
const char* options_table();

}  // namespace app
