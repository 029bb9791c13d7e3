// The "--" options of the command line (the letter options are the tool's own).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/runtime/listen.h"
#include "platform/ports/port_gpio.h"
#include "spectrum/sweep.h"

namespace app {

// --web without a port: the port local web front ends are usually found on.
inline constexpr uint16_t kDefaultWebPort = 8080;

struct Options {
  // What the run does: the tool on its screen, or one of the no-UI modes.
  // The parser sets it; at most one mode option may be given.
  enum class Mode { Tool, Scan, Dump, Measure, Sweep, Blindscan, Plot, Bringup, Threshold, LockStats, Qualify, Compare, Capture, BerCurve, SrRange, LevelSweep } mode = Mode::Tool;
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
  std::string bringup;                  // --bringup=FILE.tar.gz: the report's archive
  std::string png;                      // --png=FILE.png
  std::string plot;                     // --plot=FILE.csv
  spectrum::Range spectrum_range;       // --sweep[=A:B:S], --blindscan[=A:B:S]
  std::optional<double> ymin, ymax;     // --ymin, --ymax, --yrange=A:B: the picture's power or SNR scale
  std::string sweep_csv;                // --sweep-csv=FILE, with --blindscan: the sweep it made
  bool scan_all = false;                // --scan=all: every address a device can have, on an adapter too
  bool yes = false;                     // --yes: no question before probing a shared bus
  bool utc = false;                     // --utc: UTC clock time on the trend's time axis
  bool quiet = false;                   // --quiet: no progress line
  // Figures of merit: --threshold[=F[:SR][,...]] (empty: the carrier of
  // --freq and --sr), the channel and its command templates, the curve's points.
  struct Carrier {
    double mhz = 0, msps = 0;  // msps 0: the symbol rate set up
  };
  std::vector<Carrier> threshold_carriers;
  std::string channel;                  // --channel=sim|tcp:HOST:PORT (empty: sim)
  std::string channel_commands;         // --channel-commands=FILE
  std::string points_csv;               // --points=FILE.csv
  int lock_tries = 0;                   // --lock-stats=N
  bool lock_by_reset = false;           // --lock-by=retune|reset
  // --capture: the grid's half-spans, its points on each axis and the tries a cell.
  double capture_offset_mhz = 8;        // --capture-offset=MHZ
  double capture_ppm = 1000;            // --capture-ppm=PPM
  int capture_offsets = 15, capture_errors = 15;  // --capture-grid=NFxNE
  int capture_tries = 5;                // --capture-tries=R
  // --ber-curve=A:B:S (dB of Es/N0) and --sr-range=A:B:S (MS/s): from A to B by S.
  struct Steps {
    double from = 0, to = 0, step = 0;
    // The values from `from` toward `to`, `step` apart, `to` itself included.
    std::vector<double> values() const;
  };
  Steps ber_curve, sr_range;
  // The input level: the calibration a monitoring run reads AGC1 through,
  // and the sweep that records one.
  std::string level_cal;                // --level-cal=FILE.csv
  double level_from_dbm = -70, level_to_dbm = -10, level_step_db = 1;  // --level-sweep[=FROM:TO:STEP]
  std::string level_out;                // --level-out=FILE.csv, with --level-sweep
  std::optional<std::string> json_lines;  // --json-lines[=FILE]: empty for stdout
  double json_interval_s = 0;           // --json-interval=S (0: every pass)
  // Network services: --serve[=[HOST:]PORT], --metrics[=[HOST:]PORT] and
  // the page's bench label --bench-name=NAME.
  std::optional<platform::ListenAddress> serve;
  std::optional<platform::ListenAddress> metrics;
  std::optional<platform::ListenAddress> web;  // --web[=[HOST:]PORT]: the front panel
  std::string bench_name;
  std::string qualify;                  // --qualify=PLAN.toml
  bool compare_reports = false;         // --compare-reports DIR1 DIR2 ...: the folders are plain arguments
  std::string report_dir;               // --report=DIR, with --qualify or --compare-reports
  bool help = false;                    // --help, -h
  bool version = false;

  // A network service runs: the clock is real and a headless run needs no
  // key script (it serves until SIGINT or SIGTERM).
  bool serves() const { return serve.has_value() || metrics.has_value() || web.has_value(); }
  bool uses_virtual_clock() const { return virtual_clock.value_or(headless && port == Port::Sim && !serves()); }
  bool with_screen() const { return mode == Mode::Tool; }
  bool spectrum() const { return mode == Mode::Sweep || mode == Mode::Blindscan; }
  bool merit() const {
    return mode == Mode::Threshold || mode == Mode::LockStats || mode == Mode::Capture || mode == Mode::BerCurve ||
           mode == Mode::SrRange || mode == Mode::LevelSweep;
  }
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

// A set of run modes, one bit each.
using Modes = unsigned;
template <class... M>
constexpr Modes only(M... modes) {
  return ((1u << static_cast<unsigned>(modes)) | ... | 0u);
}
constexpr Modes kAnyMode = ~0u;

// The common `set`: the value goes into that field of Options, read as the
// field's type wants it (text, a whole number, a decimal; a flag is set).
template <auto Field>
bool store(Options& o, const OptionValue& v, std::string&) {
  auto& field = o.*Field;
  using T = std::remove_cvref_t<decltype(field)>;
  if constexpr (std::is_same_v<T, bool>) {
    field = true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    field = std::string(v.text);
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::optional<double>>) {
    field = v.decimal;
  } else if constexpr (std::is_same_v<T, std::optional<int>>) {
    field = static_cast<int>(v.whole);
  } else {
    static_assert(std::is_integral_v<T>, "a field of another type needs a `set` of its own");
    field = static_cast<T>(v.whole);
  }
  return true;
}

// One "--" option, whole: the parser, --help and the fuzzer all read the
// table of these, and the parser checks every given option against its row
// once all are read. Adding an option is one row in app/options.cpp, its
// field in Options and the code that uses the field; `main` is not touched.
// For example, an option of the measure and sweep modes that keeps a whole
// number (this very row is compiled by tests/app/options_test.cpp, where the
// field `scale` stands in for the option's own):
//   {.name = "--settle",
//    .takes = Takes::Whole, .lo = 0, .hi = 1000,
//    .expected = "expected milliseconds from 0 to 1000",
//    .help = "--settle=MS\twith --measure, --sweep: wait after tuning",
//    .set = store<&Options::scale>,
//    .modes = only(Options::Mode::Measure, Options::Mode::Sweep),
//    .outside = "--settle goes with --measure or --sweep"},
//
// A value `set` refuses (false) is reported with `why` when set writes one,
// else with the row's `expected`. `help` holds the option's lines of --help,
// "USAGE\tTEXT" each, '\n' between; a line without a USAGE continues the line
// above. `mode` is the run mode the option selects (at most one may be asked
// for). Once every option is read, each given option is checked, in the
// order of the table (the mode's own row first): it must belong to the run's
// mode (`modes`, else it is refused with `outside`), then its `check`, if
// any, may refuse it for what the other options say.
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
  Modes modes = kAnyMode;       // the run modes the option belongs to
  const char* outside = "";     // why it is refused in another mode
  // Given every option: why this one cannot go with the others, or nullptr.
  const char* (*check)(const Options&) = nullptr;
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
// The same with another table (a test's).
bool parse_options(std::span<const OptionRow> rows, int argc, char** argv, Options& out, std::string& error);

// One option's value (nullopt: "--name" alone) checked as the parser checks
// it, its kind, range and `set`, without the other options: false with why.
bool check_option_value(const OptionRow& row, const std::optional<std::string>& value, std::string& why);

// The table of "--" options printed by --help after the letter guide.
const char* options_table();

// The window's own keys, printed by --help after the options.
const char* window_keys_help();

}  // namespace app
