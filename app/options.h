// The "--" options of the command line (the letter options are the tool's own).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "platform/runtime/listen.h"
#include "platform/ports/port_gpio.h"
#include "spectrum/sweep.h"

namespace app {

struct Options {
  // What the run does: the tool on its screen, or one of the no-UI modes.
  // The parser sets it; at most one mode option may be given.
  enum class Mode { Tool, Scan, Dump, Measure, Sweep, Blindscan, Plot } mode = Mode::Tool;
  enum class Port { Sim, Ppdev, Device, Gpio, I2c } port = Port::Sim;
  std::string device;      // with Port::Device and Port::I2c
  std::string port_text = "sim";  // --port's value as given (named by the instrument's *IDN?)
  platform::GpioWiring gpio;  // with Port::Gpio
  bool headless = false;
  std::string keys;
  std::string shots = ".";
  std::optional<bool> virtual_clock;  // unset: virtual with --headless on the sim
  std::string trace;
  std::string vcd;
  int scale = 0;  // 0: the largest that fits
  bool tuner_through = true;
  bool tuner_given = false;  // --sim-tuner was given (else an SP5055 sits on the main bus)
  bool pll_sp5055 = false;
  std::array<uint16_t, 3> lpt{0x378, 0, 0};
  int module_lpt = 1;
  std::string carriers;  // empty: the default transponders
  uint32_t seed = 1;
  uint8_t dump_addr = 0xD0;
  std::string compare;  // --compare=FILE.cnf, with --dump
  // Data out: the measurement log, the measure mode and the pictures.
  std::string log;                      // --log=FILE.csv
  bool log_append = false;              // the log came as --log-append: keep its rows
  double measure_s = 0;                 // --measure=SECONDS
  std::string cnf;                      // --cnf=FILE
  std::optional<double> freq_mhz;       // --freq=MHZ
  std::optional<double> sr_msps;        // --sr=MSPS
  std::optional<int> lock_timeout_ms;  // --lock-timeout=MS (default 3000)
  std::string png;                      // --png=FILE.png
  std::string plot;                     // --plot=FILE.csv
  spectrum::Range spectrum_range;       // --sweep[=A:B:S], --blindscan[=A:B:S]
  std::optional<double> ymin, ymax;     // --ymin, --ymax, --yrange=A:B: the picture's power or SNR scale
  std::string sweep_csv;                // --sweep-csv=FILE, with --blindscan: the sweep it made
  bool utc = false;                     // --utc: UTC clock time on the trend's time axis
  bool quiet = false;                   // --quiet: no progress line
  // Network services: --serve[=[HOST:]PORT], --metrics[=[HOST:]PORT] and
  // the page's bench label --bench-name=NAME.
  std::optional<platform::ListenAddress> serve;
  std::optional<platform::ListenAddress> metrics;
  std::string bench_name;
  bool help = false;                    // --help, -h
  bool version = false;

  // A network service runs: the clock is real and a headless run needs no
  // key script (it serves until SIGINT or SIGTERM).
  bool serves() const { return serve.has_value() || metrics.has_value(); }
  bool uses_virtual_clock() const { return virtual_clock.value_or(headless && port == Port::Sim && !serves()); }
  bool with_screen() const { return mode == Mode::Tool; }
  bool spectrum() const { return mode == Mode::Sweep || mode == Mode::Blindscan; }
};

// What an option's value is, checked before the row's `set` is called.
enum class Takes {
  Nothing,  // "--name" alone; "--name=..." is an unknown option
  Text,     // a value that is not empty
  Choice,   // one of the row's `choices`; `set` is told which by its index
  Whole,    // a whole number (decimal, or hex with 0x) from `lo` to `hi`
  Decimal,  // a plain decimal number from `lo` to `hi`
  Own,      // anything, or nothing: `set` checks it
};

// The value of one "--name=value" argument, as its row's kind has read it.
struct OptionValue {
  std::string_view text;  // after the "="; empty without one
  bool given = false;     // the argument had an "="
  std::size_t choice = 0;
  unsigned long whole = 0;
  double decimal = 0;
};

// One "--" option, whole: the parser, --help and the fuzzer all read the
// table of these. Adding an option is one row (and its field in Options):
//   {"--serve", Takes::Whole, 1, 65535, "expected a port from 1 to 65535",
//    "--serve=PORT\tanswer on that TCP port",
//    [](Options& o, const OptionValue& v, std::string&) { o.serve = v.whole; return true; }},
// A value `set` refuses (false) is reported with `why` when set writes one,
// else with the row's `expected`. `mode` is the run mode the option selects.
// `help` holds the option's lines of --help, "USAGE\tTEXT" each, '\n' between;
// a line without a USAGE continues the line above.
struct OptionRow {
  std::string_view name;        // "--port"
  Takes takes = Takes::Nothing;
  double lo = 0, hi = 0;        // Takes::Whole, Takes::Decimal
  const char* expected = "";    // "expected ..." when the value is refused
  const char* help = "";
  bool (*set)(Options&, const OptionValue&, std::string& why) = nullptr;  // where it goes
  Options::Mode mode = Options::Mode::Tool;
  const char* choices = "";     // Takes::Choice: "virtual|real"
  bool value_optional = false;  // "--name" alone is accepted too (`given` false)
};

// Every "--" option, in the order --help lists them.
std::span<const OptionRow> option_rows();

// Reads every argument that begins with "--"; the others are left to the
// letter parser. On a bad option returns false with a one-line message.
bool parse_options(int argc, char** argv, Options& out, std::string& error);
// The arguments that are neither a start-up letter (its first two
// characters, in either case; l1..l3 included) nor a "--" option, each as
// the line that names it: "NAME: not an argument dmt31k takes (...)".
// Empty arguments are passed over, as the letters' reader does.
std::vector<std::string> foreign_arguments(int argc, char** argv);

// The table of "--" options printed by --help after the letter guide.
const char* options_table();

// The window's own keys, printed by --help after the options.
const char* window_keys_help();

}  // namespace app
