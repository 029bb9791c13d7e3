#include "app/options.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "metrics/page.h"
#include "metrics/server.h"
#include "platform/runtime/listen.h"
#include "platform/ports/port_i2cdev.h"
#include "platform/files/quote.h"

namespace app {
namespace {

bool to_number(std::string_view text, unsigned long max, unsigned long& out) {
  if (text.empty()) return false;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(s.c_str(), &end, 0);  // hex with 0x, else decimal
  if (errno != 0 || *end != '\0' || s[0] == '-' || s[0] == '+' || v > max) return false;
  out = v;
  return true;
}

bool parse_lpt_table(std::string_view text, std::array<uint16_t, 3>& out) {
  std::array<uint16_t, 3> table{0, 0, 0};
  std::size_t i = 0;
  while (true) {
    const auto comma = text.find(',');
    unsigned long v = 0;
    if (i >= 3 || !to_number(text.substr(0, comma), 0xFFFF, v)) return false;
    table[i++] = static_cast<uint16_t>(v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  out = table;
  return true;
}

// A plain decimal number (no hex, no inf or nan) within [lo, hi].
bool to_decimal(std::string_view text, double lo, double hi, double& out) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text)
    if (!(c >= '0' && c <= '9') && c != '.') return false;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

// A signed plain decimal ("-3", "12.5"), for the picture's scale.
bool to_signed(std::string_view text, double& out) {
  const bool negative = !text.empty() && text[0] == '-';
  if (!to_decimal(negative ? text.substr(1) : text, 0, 1e6, out)) return false;
  if (negative) out = -out;
  return true;
}

// The no-UI modes stand alone, and the set-up and picture options go with
// the modes that use them.
bool check_modes(const Options& o, bool several_modes, std::string& error) {
  using Mode = Options::Mode;
  auto refuse = [&](const char* why) {
    error = std::string("dmt31k: ") + why;
    return false;
  };
  if (o.help || o.version) return true;
  if (several_modes) return refuse("--scan, --dump, --measure, --sweep, --blindscan and --plot are separate modes");
  const bool measure = o.mode == Mode::Measure;
  if (o.mode == Mode::Plot) {
    if (o.png.empty()) return refuse("--plot needs --png=OUT.png");
    if (!o.log.empty() || !o.keys.empty()) return refuse("--plot draws a saved file and takes no --log or --keys");
    if (o.ymin && o.ymax && !(*o.ymin < *o.ymax)) return refuse("--ymin must be below --ymax");
    if (!o.sweep_csv.empty()) return refuse("--sweep-csv goes with --blindscan");
    return true;
  }
  const bool set_up = measure || o.spectrum();  // the no-UI modes that tune the module themselves
  if (!set_up && (!o.cnf.empty() || o.freq_mhz || o.sr_msps))
    return refuse("--cnf, --freq and --sr go with --measure, --sweep or --blindscan");
  if (!measure && o.lock_timeout_ms) return refuse("--lock-timeout goes with --measure");
  if (!o.compare.empty() && o.mode != Mode::Dump) return refuse("--compare goes with --dump");
  if (o.ymin && o.ymax && !(*o.ymin < *o.ymax)) return refuse("--ymin must be below --ymax");
  if (!o.png.empty() && !set_up) return refuse("--png goes with --measure, --sweep, --blindscan or --plot");
  if ((o.ymin || o.ymax) && o.png.empty()) return refuse("--ymin, --ymax and --yrange go with --png");
  if (!o.sweep_csv.empty() && o.mode != Mode::Blindscan) return refuse("--sweep-csv goes with --blindscan");
  if (o.utc && !(measure && !o.png.empty())) return refuse("--utc goes with --plot or --measure with --png");
  if (o.utc && o.uses_virtual_clock()) return refuse("--utc needs the real clock (--clock=real)");
  if (!o.log.empty() && (o.mode == Mode::Scan || o.mode == Mode::Dump || o.spectrum()))
    return refuse("--log records a run that monitors, not --scan, --dump or a sweep");
  if (!o.bench_name.empty() && !o.metrics) return refuse("--bench-name labels the --metrics page; give --metrics too");
  if (o.serves()) {
    const std::string server = o.serve ? "--serve" : "--metrics";
    if (!o.with_screen())
      return refuse((server + " goes with a run that monitors (the window, or --headless)").c_str());
    if (o.virtual_clock.value_or(false))
      return refuse((server + " runs on the real clock; leave out --clock=virtual").c_str());
  }
  if (set_up && o.headless) return refuse("--measure, --sweep and --blindscan have no screen; leave out --headless");
  return true;
}

// "/dev/parportN" with N a port number the kernel could give (0..255).
bool is_parport_device(std::string_view value) {
  constexpr std::string_view prefix = "/dev/parport";
  if (!value.starts_with(prefix)) return false;
  const std::string_view digits = value.substr(prefix.size());
  unsigned long n = 0;
  return !digits.empty() && digits.size() <= 3 && digits.find_first_not_of("0123456789") == std::string_view::npos &&
         to_number(digits, 255, n);
}

using Mode = Options::Mode;
using Why = std::string;

// Where a value goes, for the rows that only store it.
std::string hex_of(unsigned long v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%lx", v);
  return buf;
}

bool keep_text(std::string Options::*field, Options& o, const OptionValue& v) {
  o.*field = std::string(v.text);
  return true;
}

const OptionRow kRows[] = {
    {"--port", Takes::Own, 0, 0, "expected sim, ppdev, /dev/parportN, gpio:CHIP:SCL,SDA,RST or i2c:/dev/i2c-N",
     "--port=sim\tsimulated module (default)\n"
     "--port=ppdev\t/dev/parport0..2 as LPT1..LPT3\n"
     "--port=/dev/parportN\tthat device as LPT1\n"
     "--port=gpio:CHIP:SCL,SDA,RST\tthree GPIO lines as LPT1, e.g. gpio:/dev/gpiochip0:2,3,4\n"
     "\t(! before a number inverts that line)\n"
     "--port=i2c:/dev/i2c-N\ta kernel I2C adapter (a USB bridge, a board's controller); also i2c:N",
     [](Options& o, const OptionValue& v, Why& why) {
       o.port_text = std::string(v.text);
       if (v.text.starts_with("i2c:")) {
         if (!platform::parse_i2c_port(v.text.substr(4), &o.device, &why)) return false;
         o.port = Options::Port::I2c;
       } else if (v.text.starts_with("gpio:")) {
         if (!platform::parse_gpio_wiring(v.text.substr(5), o.gpio, &why)) return false;
         o.port = Options::Port::Gpio;
       } else if (v.text == "sim") {
         o.port = Options::Port::Sim;
       } else if (v.text == "ppdev") {
         o.port = Options::Port::Ppdev;
       } else if (is_parport_device(v.text)) {
         o.port = Options::Port::Device;
         o.device = std::string(v.text);
       } else {
         return false;
       }
       return true;
     }},
    {"--headless", Takes::Nothing, 0, 0, "", "--headless\tno window; needs --keys or --serve",
     [](Options& o, const OptionValue&, Why&) { return o.headless = true; }},
    {"--keys", Takes::Text, 0, 0, "expected a key script file", "--keys=FILE\tkey script",
     [](Options& o, const OptionValue& v, Why&) { return keep_text(&Options::keys, o, v); }},
    {"--shots", Takes::Text, 0, 0, "expected a folder", "--shots=DIR\tfolder for screenshots (default: the current folder)",
     [](Options& o, const OptionValue& v, Why&) { return keep_text(&Options::shots, o, v); }},
    {"--clock", Takes::Choice, 0, 0, "expected virtual or real",
     "--clock=virtual|real\tdefault virtual with --headless on the sim, else real",
     [](Options& o, const OptionValue& v, Why&) {
       o.virtual_clock = v.choice == 0;
       return true;
     },
     Mode::Tool, "virtual|real"},
    {"--trace", Takes::Text, 0, 0, "expected a file", "--trace=FILE\tbus transactions as text",
     [](Options& o, const OptionValue& v, Why&) { return keep_text(&Options::trace, o, v); }},
    {"--vcd", Takes::Text, 0, 0, "expected a file", "--vcd=FILE\tSCL, SDA and reset line changes as VCD (sim only)",
     [](Options& o, const OptionValue& v, Why&) { return keep_text(&Options::vcd, o, v); }},
    {"--scale", Takes::Whole, 1, 16, "expected a scale from 1 to 16",
     "--scale=N\twindow scale (default: the largest that fits)",
     [](Options& o, const OptionValue& v, Why&) {
       o.scale = static_cast<int>(v.whole);
       return true;
     }},
    {"--sim-tuner", Takes::Choice, 0, 0, "expected through or direct",
     "--sim-tuner=through|direct\ttuner behind the repeater (default; an SP5055: direct) or on the main bus",
     [](Options& o, const OptionValue& v, Why&) {
       o.tuner_through = v.choice == 0;
       o.tuner_given = true;
       return true;
     },
     Mode::Tool, "through|direct"},
    {"--sim-pll", Takes::Choice, 0, 0, "expected sp5659 or sp5055",
     "--sim-pll=sp5659|sp5055   \tsimulated synthesizer (default sp5659)",  // lined up with --sim-tuner's text
     [](Options& o, const OptionValue& v, Why&) {
       o.pll_sp5055 = v.choice == 1;
       return true;
     },
     Mode::Tool, "sp5659|sp5055"},
    {"--sim-lpt", Takes::Own, 0, 0, "expected up to three base addresses A,B,C",
     "--sim-lpt=A,B,C\tBIOS port table, hex or decimal (default 0x378,0,0)",
     [](Options& o, const OptionValue& v, Why&) { return parse_lpt_table(v.text, o.lpt); }},
    {"--sim-module", Takes::Whole, 1, 3, "expected 1, 2 or 3",
     "--sim-module=N\tthe LPT the module is wired to, 1..3 (default 1)",
     [](Options& o, const OptionValue& v, Why&) {
       o.module_lpt = static_cast<int>(v.whole);
       return true;
     }},
    {"--sim-carriers", Takes::Text, 0, 0, "expected F:SR:CR:SNR[:LEVEL][;...]",
     "--sim-carriers=F:SR:CR:SNR[:LEVEL][;...]\ttransponders (MHz, MS/s, 1/2..7/8, dB, dB over the floor)",
     [](Options& o, const OptionValue& v, Why&) { return keep_text(&Options::carriers, o, v); }},
    {"--sim-seed", Takes::Whole, 0, 0xFFFFFFFF, "expected a whole number", "--sim-seed=N\tnoise seed",
     [](Options& o, const OptionValue& v, Why&) {
       o.seed = static_cast<uint32_t>(v.whole);
       return true;
     }},
    {"--scan", Takes::Nothing, 0, 0, "", "--scan\tno UI: test the bus, probe every address, print the table",
     [](Options&, const OptionValue&, Why&) { return true; }, Mode::Scan},
    {"--dump", Takes::Whole, 0, 0xFF, "expected an even 8-bit address",
     "--dump[=ADDR]\tno UI: print the demodulator registers (default 0xd0)",
     [](Options& o, const OptionValue& v, Why& why) {
       if (!v.given) return true;
       if (v.whole & 1) {
         // An odd number is no write address; below 0x80 it may be the 7-bit
         // address i2c-tools show, which the tool does not guess at.
         if (v.whole < 0x80)
           why = "expected an even 8-bit address (7-bit 0x" + hex_of(v.whole) + " is 8-bit 0x" + hex_of(v.whole * 2) + ")";
         return false;
       }
       o.dump_addr = static_cast<uint8_t>(v.whole);
       return true;
     },
     Mode::Dump, "", true},
    {"--compare", Takes::Text, 0, 0, "expected a set-up file",
     "--compare=FILE.cnf\twith --dump: list each writable register whose chip byte is not the file's (status 1)",
     [](Options& o, const OptionValue& v, Why&) { return keep_text(&Options::compare, o, v); }},
    {"--log", Takes::Text, 0, 0, "expected a file name",
     "--log=FILE.csv\tone row per monitoring pass, and the events; starts the file afresh",
     [](Options& o, const OptionValue& v, Why& why) {
       if (o.log_append) return (why = "--log starts afresh and --log-append adds; give one of them"), false;
       return keep_text(&Options::log, o, v);
     }},
    // For a bench that restarts (systemd's Restart=): the earlier rows stay.
    {"--log-append", Takes::Text, 0, 0, "expected a file name",
     "--log-append=FILE.csv\tas --log, adding to the rows the file holds (the header only into an empty one)",
     [](Options& o, const OptionValue& v, Why& why) {
       if (!o.log.empty() && !o.log_append)
         return (why = "--log starts afresh and --log-append adds; give one of them"), false;
       o.log_append = true;
       return keep_text(&Options::log, o, v);
     }},
    // At least one monitoring pass (a few milliseconds) must fit.
    {"--measure", Takes::Decimal, 0.1, 604800, "expected seconds from 0.1 to 604800",
     "--measure=SECONDS\tno UI: set up, wait for lock, measure, print JSON (status 0 locked)",
     [](Options& o, const OptionValue& v, Why&) {
       o.measure_s = v.decimal;
       return true;
     },
     Mode::Measure},
    {"--cnf", Takes::Text, 0, 0, "expected a file name", "--cnf=FILE\twith --measure: start from this saved set-up",
     [](Options& o, const OptionValue& v, Why&) { return keep_text(&Options::cnf, o, v); }},
    {"--freq", Takes::Decimal, 950, 2150, "expected MHz from 950 to 2150",  // the Frequency form's range
     "--freq=MHZ\twith --measure: receive frequency, 950 to 2150",
     [](Options& o, const OptionValue& v, Why&) {
       o.freq_mhz = v.decimal;
       return true;
     }},
    {"--sr", Takes::Decimal, 1, 50, "expected MS/s from 1 to 50",  // the Symb Rate form's range
     "--sr=MSPS\twith --measure: symbol rate, 1 to 50",
     [](Options& o, const OptionValue& v, Why&) {
       o.sr_msps = v.decimal;
       return true;
     }},
    {"--lock-timeout", Takes::Whole, 0, 600000, "expected milliseconds from 0 to 600000",
     "--lock-timeout=MS\twith --measure: how long to wait for lock (default 3000)",
     [](Options& o, const OptionValue& v, Why&) {
       o.lock_timeout_ms = static_cast<int>(v.whole);
       return true;
     }},
    {"--png", Takes::Text, 0, 0, "expected a file name",
     "--png=FILE.png\twith --measure: the trend; --sweep, --blindscan: the spectrum; --plot",
     [](Options& o, const OptionValue& v, Why&) { return keep_text(&Options::png, o, v); }},
    {"--plot", Takes::Text, 0, 0, "expected a file name",
     "--plot=FILE.csv[,...]\tno UI: draw a saved log, or sweeps and blind scans on one chart, into --png",
     [](Options& o, const OptionValue& v, Why&) { return keep_text(&Options::plot, o, v); }, Mode::Plot},
    {"--ymin", Takes::Text, 0, 0, "expected a number (dB)", "--ymin=DB, --ymax=DB\tfix the picture's power or SNR scale",
     [](Options& o, const OptionValue& v, Why&) { return to_signed(v.text, o.ymin.emplace()); }},
    {"--ymax", Takes::Text, 0, 0, "expected a number (dB)", "",  // on --ymin's line
     [](Options& o, const OptionValue& v, Why&) { return to_signed(v.text, o.ymax.emplace()); }},
    {"--yrange", Takes::Text, 0, 0, "expected LOW:HIGH in dB, e.g. 0:20", "--yrange=LOW:HIGH\tthe same in one",
     [](Options& o, const OptionValue& v, Why&) {
       const auto colon = v.text.find(':');
       if (colon == std::string_view::npos) return false;
       return to_signed(v.text.substr(0, colon), o.ymin.emplace()) && to_signed(v.text.substr(colon + 1), o.ymax.emplace());
     }},
    {"--utc", Takes::Nothing, 0, 0, "", "--utc\tthe trend's time axis in UTC clock time (real-clock logs)",
     [](Options& o, const OptionValue&, Why&) { return o.utc = true; }},
    {"--sweep", Takes::Own, 0, 0, "",
     "--sweep[=A:B:S]\tno UI: set up, sweep A..B MHz by S (default 950:2150:2), CSV of the power",
     [](Options& o, const OptionValue& v, Why& why) {
       return !v.given || spectrum::parse_range(v.text, spectrum::synth_step_mhz, o.spectrum_range, why);
     },
     Mode::Sweep, "", true},
    {"--blindscan", Takes::Own, 0, 0, "",
     "--blindscan[=A:B:S]\tno UI: sweep, then try every peak; CSV of the transponders found",
     [](Options& o, const OptionValue& v, Why& why) {
       return !v.given || spectrum::parse_range(v.text, spectrum::synth_step_mhz, o.spectrum_range, why);
     },
     Mode::Blindscan, "", true},
    {"--sweep-csv", Takes::Text, 0, 0, "expected a file name",
     "--sweep-csv=FILE\twith --blindscan: keep the sweep it made as a CSV",
     [](Options& o, const OptionValue& v, Why&) { return keep_text(&Options::sweep_csv, o, v); }},
    {"--serve", Takes::Own, 0, 0, "",
     "--serve[=[HOST:]PORT]\tSCPI over TCP beside the run (default 127.0.0.1:5025; no password)",
     [](Options& o, const OptionValue& v, Why& why) {
       platform::ListenAddress a;
       if (!platform::parse_listen_address(v.text, 5025, &a, &why)) return false;
       o.serve = a;
       return true;
     },
     Mode::Tool, "", true},
    {"--metrics", Takes::Own, 0, 0, "",
     "--metrics[=[HOST:]PORT]\tPrometheus page /metrics beside the run (default 127.0.0.1:9111)",
     [](Options& o, const OptionValue& v, Why& why) {
       platform::ListenAddress a;
       if (!platform::parse_listen_address(v.text, metrics::kDefaultPort, &a, &why)) return false;
       o.metrics = a;
       return true;
     },
     Mode::Tool, "", true},
    {"--bench-name", Takes::Own, 0, 0, "", "--bench-name=NAME\tthe bench label on every --metrics sample",
     [](Options& o, const OptionValue& v, Why& why) {
       if (!metrics::check_bench_name(v.text, &why)) return false;
       o.bench_name = std::string(v.text);
       return true;
     }},
    {"--quiet", Takes::Nothing, 0, 0, "", "--quiet\tno progress line on stderr (shown only when it is a terminal)",
     [](Options& o, const OptionValue&, Why&) { return o.quiet = true; }},
    {"--help", Takes::Nothing, 0, 0, "", "-h, --help, --version\tthis guide; the version",
     [](Options& o, const OptionValue&, Why&) { return o.help = true; }},
    {"--version", Takes::Nothing, 0, 0, "", "",  // on --help's line
     [](Options& o, const OptionValue&, Why&) { return o.version = true; }},
};

const OptionRow* find_row(std::string_view name) {
  for (const OptionRow& row : kRows)
    if (row.name == name) return &row;
  return nullptr;
}

// Reads the value as the row's kind says; false when it is not one.
bool read_value(const OptionRow& row, OptionValue& v) {
  switch (row.takes) {
    case Takes::Nothing:
    case Takes::Own:
      return true;
    case Takes::Text:
      return !v.text.empty();
    case Takes::Choice: {
      std::string_view rest = row.choices;
      for (std::size_t i = 0;; ++i) {
        const auto bar = rest.find('|');
        if (rest.substr(0, bar) == v.text) {
          v.choice = i;
          return true;
        }
        if (bar == std::string_view::npos) return false;
        rest.remove_prefix(bar + 1);
      }
    }
    case Takes::Whole:
      return to_number(v.text, static_cast<unsigned long>(row.hi), v.whole) && v.whole >= row.lo;
    case Takes::Decimal:
      return to_decimal(v.text, row.lo, row.hi, v.decimal);
  }
  return false;
}

constexpr unsigned mode_bit(Mode m) { return 1u << static_cast<unsigned>(m); }

}  // namespace

std::span<const OptionRow> option_rows() { return kRows; }

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
  unsigned modes = 0;  // every mode asked for, to refuse two after all is read
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h") o.help = true;  // as the letter h and --help
    if (!arg.starts_with("--")) continue;
    const auto eq = arg.find('=');
    const OptionRow* row = find_row(arg.substr(0, eq));
    OptionValue v;
    v.given = eq != std::string_view::npos;
    if (v.given) v.text = arg.substr(eq + 1);
    if (!row || (row->takes == Takes::Nothing && v.given)) {
      error = "dmt31k: unknown option " + platform::quote_token(arg);
      return false;
    }
    std::string why;
    const bool read = (!v.given && row->value_optional) || read_value(*row, v);
    if (!read || !row->set(o, v, why)) {
      error = "dmt31k: " + platform::quote_token(arg) + ": " + (why.empty() ? row->expected : why);
      return false;
    }
    if (row->mode != Mode::Tool) modes |= mode_bit(row->mode);
  }
  if (o.headless && o.keys.empty() && !o.serves() && !(modes & (mode_bit(Mode::Scan) | mode_bit(Mode::Dump))) && !o.help &&
      !o.version) {
    error = "dmt31k: --headless needs --keys=FILE";
    return false;
  }
  if (o.port != Options::Port::Sim && !o.vcd.empty()) {
    error = "dmt31k: --vcd watches the simulated module's lines only (--port=sim)";
    return false;
  }
  const bool several = (modes & (modes - 1)) != 0;
  if (modes && !several) o.mode = static_cast<Mode>(std::countr_zero(modes));
  return check_modes(o, several, error);
}

std::vector<std::string> foreign_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.empty() || arg.starts_with("--") || arg == "-h") continue;
    const auto lower = [&](std::size_t k) {
      return k < arg.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(arg[k]))) : '\0';
    };
    const char letter = lower(0), value = lower(1);
    constexpr std::string_view kPairs[] = {"i0", "i1", "sc", "sv", "sf", "t0", "t1", "p0", "p1", "l1", "l2", "l3"};
    const bool known = letter == 'h' || std::any_of(std::begin(kPairs), std::end(kPairs), [&](std::string_view p) {
                         return p[0] == letter && p[1] == value;
                       });
    if (known) continue;
    std::string line = platform::quote_token(arg) + ": not an argument dmt31k takes (";
    // "--sweep 1400:1600:1": the value of the option before, without its "=".
    const std::string_view before = i > 1 ? std::string_view(argv[i - 1]) : std::string_view();
    if (before.starts_with("--") && before.find('=') == std::string_view::npos && find_row(before) &&
        find_row(before)->takes != Takes::Nothing)
      line += std::string(before) + "=" + std::string(arg) + "?)";
    else
      line += "the letters: h i0 i1 sc sv sf t0 t1 p0 p1 l1 l2 l3)";
    out.push_back(line);
  }
  return out;
}

const char* options_table() {
  // The usage column is 24 wide; a longer usage keeps three spaces before its text.
  static const std::string table = [] {
    std::string out = "\n";
    for (const OptionRow& row : kRows) {
      std::string_view lines = row.help;
      while (!lines.empty()) {
        const auto nl = lines.find('\n');
        const std::string_view line = lines.substr(0, nl);
        const auto tab = line.find('\t');
        const std::string_view usage = line.substr(0, tab), text = line.substr(tab + 1);
        out += "  ";
        out += usage;
        out += usage.size() < 24 ? std::string(24 - usage.size(), ' ') : std::string(3, ' ');
        out += text;
        out += '\n';
        lines = nl == std::string_view::npos ? std::string_view{} : lines.substr(nl + 1);
      }
    }
    return out;
  }();
  return table.c_str();
}

const char* window_keys_help() {
  return "\nKeys in the window, besides the menus' own:\n"
         "  F2                      the spectrum: sweep the band, try the peaks, tune to one (from any menu column)\n"
         "  F3                      the registers: the chip beside its shadow (anywhere in the menus)\n"
         "  F12                     save the screen as screen-NNN.png in the --shots folder\n";
}

}  // namespace app
