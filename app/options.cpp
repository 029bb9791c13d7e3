#include "app/options.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "metrics/page.h"
#include "metrics/server.h"
#include "platform/quote.h"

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

// The data-out options that name a file.
std::string* data_out_file(Options& o, std::string_view name) {
  if (name == "--log") return &o.log;
  if (name == "--cnf") return &o.cnf;
  if (name == "--png") return &o.png;
  if (name == "--plot") return &o.plot;
  return nullptr;
}

// The no-UI modes stand alone, and the set-up and picture options go with
// the modes that use them.
bool check_modes(const Options& o, std::string& error) {
  auto refuse = [&](const char* why) {
    error = std::string("dmt31k: ") + why;
    return false;
  };
  if (o.help || o.version) return true;
  const bool measure = o.measure_s.has_value();
  const bool plot = !o.plot.empty();
  if (o.scan + o.dump + measure + o.sweep + o.blindscan + plot > 1)
    return refuse("--scan, --dump, --measure, --sweep, --blindscan and --plot are separate modes");
  if (plot) {
    if (o.png.empty()) return refuse("--plot needs --png=OUT.png");
    if (!o.log.empty() || !o.keys.empty()) return refuse("--plot draws a saved file and takes no --log or --keys");
    return true;
  }
  const bool set_up = measure || o.sweep || o.blindscan;  // the no-UI modes that tune the module themselves
  if (!set_up && (!o.cnf.empty() || o.freq_mhz || o.sr_msps))
    return refuse("--cnf, --freq and --sr go with --measure, --sweep or --blindscan");
  if (!measure && o.lock_timeout_ms) return refuse("--lock-timeout goes with --measure");
  if (!o.png.empty() && !set_up) return refuse("--png goes with --measure, --sweep, --blindscan or --plot");
  if (!o.log.empty() && (o.scan || o.dump || o.sweep || o.blindscan))
    return refuse("--log records a run that monitors, not --scan, --dump or a sweep");
  if (!o.bench_name.empty() && !o.metrics) return refuse("--bench-name labels the --metrics page; give --metrics too");
  if (o.serves()) {
    const std::string server = o.serve ? "--serve" : "--metrics";
    if (o.scan || o.dump || set_up)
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

}  // namespace

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with("--")) continue;
    const auto eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    const bool has_value = eq != std::string_view::npos;
    const std::string_view value = has_value ? arg.substr(eq + 1) : std::string_view{};
    auto bad = [&](const char* why) {
      error = "dmt31k: " + platform::quote_token(arg) + ": " + why;
      return false;
    };
    auto need_value = [&]() { return has_value && !value.empty(); };
    unsigned long n = 0;

    if (name == "--port" && value.starts_with("gpio:")) {
      std::string why;
      if (!platform::parse_gpio_wiring(value.substr(5), o.gpio, &why)) return bad(why.c_str());
      o.port = Options::Port::Gpio;
    } else if (name == "--port") {
      if (value == "sim") o.port = Options::Port::Sim;
      else if (value == "ppdev") o.port = Options::Port::Ppdev;
      else if (is_parport_device(value)) {
        o.port = Options::Port::Device;
        o.device = std::string(value);
      } else return bad("expected sim, ppdev, /dev/parportN or gpio:CHIP:SCL,SDA,RST");
    } else if (name == "--headless" && !has_value) {
      o.headless = true;
    } else if (name == "--keys") {
      if (!need_value()) return bad("expected a key script file");
      o.keys = std::string(value);
    } else if (name == "--shots") {
      if (!need_value()) return bad("expected a folder");
      o.shots = std::string(value);
    } else if (name == "--clock") {
      if (value == "virtual") o.virtual_clock = true;
      else if (value == "real") o.virtual_clock = false;
      else return bad("expected virtual or real");
    } else if (name == "--trace") {
      if (!need_value()) return bad("expected a file");
      o.trace = std::string(value);
    } else if (name == "--vcd") {
      if (!need_value()) return bad("expected a file");
      o.vcd = std::string(value);
    } else if (name == "--scale") {
      if (!to_number(value, 16, n) || n < 1) return bad("expected a scale from 1 to 16");
      o.scale = static_cast<int>(n);
    } else if (name == "--sim-tuner") {
      if (value == "through") o.tuner_through = true;
      else if (value == "direct") o.tuner_through = false;
      else return bad("expected through or direct");
    } else if (name == "--sim-pll") {
      if (value == "sp5659") o.pll_sp5055 = false;
      else if (value == "sp5055") o.pll_sp5055 = true;
      else return bad("expected sp5659 or sp5055");
    } else if (name == "--sim-lpt") {
      if (!parse_lpt_table(value, o.lpt)) return bad("expected up to three base addresses A,B,C");
    } else if (name == "--sim-module") {
      if (!to_number(value, 3, n) || n < 1) return bad("expected 1, 2 or 3");
      o.module_lpt = static_cast<int>(n);
    } else if (name == "--sim-carriers") {
      if (!need_value()) return bad("expected F:SR:CR:SNR[:LEVEL][;...]");
      o.carriers = std::string(value);
    } else if (name == "--sim-seed") {
      if (!to_number(value, 0xFFFFFFFFul, n)) return bad("expected a whole number");
      o.seed = static_cast<uint32_t>(n);
    } else if (name == "--scan" && !has_value) {
      o.scan = true;
    } else if (name == "--dump") {
      o.dump = true;
      if (has_value) {
        if (!to_number(value, 0xFF, n) || (n & 1)) return bad("expected an even 8-bit address");
        o.dump_addr = static_cast<uint8_t>(n);
      }
    } else if (std::string* file = data_out_file(o, name)) {
      if (!need_value()) return bad("expected a file name");
      *file = std::string(value);
    } else if (name == "--measure") {
      double s = 0;
      if (!to_decimal(value, 0, 604800, s)) return bad("expected seconds from 0 to 604800");
      o.measure_s = s;
    } else if (name == "--freq") {
      double f = 0;  // the Frequency form's range
      if (!to_decimal(value, 950, 2150, f)) return bad("expected MHz from 950 to 2150");
      o.freq_mhz = f;
    } else if (name == "--sr") {
      double r = 0;  // the Symb Rate form's range
      if (!to_decimal(value, 1, 50, r)) return bad("expected MS/s from 1 to 50");
      o.sr_msps = r;
    } else if (name == "--lock-timeout") {
      if (!to_number(value, 600000, n)) return bad("expected milliseconds from 0 to 600000");
      o.lock_timeout_ms = static_cast<int>(n);
    } else if (name == "--sweep" || name == "--blindscan") {
      (name == "--sweep" ? o.sweep : o.blindscan) = true;
      std::string why;
      if (has_value && !spectrum::parse_range(value, spectrum::synth_step_mhz, o.spectrum_range, why))
        return bad(why.c_str());
    } else if (name == "--serve") {
      platform::ListenAddress a;
      std::string why;
      if (!platform::parse_listen_address(value, 5025, &a, &why)) return bad(why.c_str());
      o.serve = a;
    } else if (name == "--metrics") {
      platform::ListenAddress a;
      std::string why;
      if (!platform::parse_listen_address(value, metrics::kDefaultPort, &a, &why)) return bad(why.c_str());
      o.metrics = a;
    } else if (name == "--bench-name") {
      std::string why;
      if (!metrics::check_bench_name(value, &why)) return bad(why.c_str());
      o.bench_name = std::string(value);
    } else if (name == "--help" && !has_value) {
      o.help = true;
    } else if (name == "--version" && !has_value) {
      o.version = true;
    } else {
      error = "dmt31k: unknown option " + platform::quote_token(arg);
      return false;
    }
  }
  if (o.headless && o.keys.empty() && !o.scan && !o.dump && !o.help && !o.version && !o.serves()) {
    error = "dmt31k: --headless needs --keys=FILE (or --serve, --metrics)";
    return false;
  }
  if (o.port != Options::Port::Sim && (!o.trace.empty() || !o.vcd.empty())) {
    error = "dmt31k: --trace and --vcd watch the simulated module only (--port=sim)";
    return false;
  }
  return check_modes(o, error);
}

const char* options_table() {
  return "\n"
         "  --port=sim              simulated module (default)\n"
         "  --port=ppdev            /dev/parport0..2 as LPT1..LPT3\n"
         "  --port=/dev/parportN    that device as LPT1\n"
         "  --port=gpio:CHIP:SCL,SDA,RST   three GPIO lines as LPT1, e.g. gpio:/dev/gpiochip0:2,3,4\n"
         "                          (! before a number inverts that line)\n"
         "  --headless              no window; needs --keys\n"
         "  --keys=FILE             key script\n"
         "  --shots=DIR             folder for screenshots (default: the current folder)\n"
         "  --clock=virtual|real    default virtual with --headless on the sim, else real\n"
         "  --trace=FILE            bus transactions as text (sim only)\n"
         "  --vcd=FILE              SCL, SDA and reset line changes as VCD (sim only)\n"
         "  --scale=N               window scale (default: the largest that fits)\n"
         "  --sim-tuner=through|direct   tuner behind the repeater (default) or on the main bus\n"
         "  --sim-pll=sp5659|sp5055      simulated synthesizer (default sp5659)\n"
         "  --sim-lpt=A,B,C         BIOS port table, hex or decimal (default 0x378,0,0)\n"
         "  --sim-module=N          the LPT the module is wired to, 1..3 (default 1)\n"
         "  --sim-carriers=F:SR:CR:SNR[:LEVEL][;...]   transponders (MHz, MS/s, 1/2..7/8, dB, dB over the floor)\n"
         "  --sim-seed=N            noise seed\n"
         "  --scan                  no UI: test the bus, probe every address, print the table\n"
         "  --dump[=ADDR]           no UI: print the demodulator registers (default 0xd0)\n"
         "  --log=FILE.csv          one row per monitoring pass, and the events\n"
         "  --measure=SECONDS       no UI: set up, wait for lock, measure, print JSON (status 0 locked)\n"
         "  --cnf=FILE              with --measure: start from this saved set-up\n"
         "  --freq=MHZ              with --measure: receive frequency, 950 to 2150\n"
         "  --sr=MSPS               with --measure: symbol rate, 1 to 50\n"
         "  --lock-timeout=MS       with --measure: how long to wait for lock (default 3000)\n"
         "  --png=FILE.png          with --measure: the trend; --sweep, --blindscan: the spectrum; --plot\n"
         "  --plot=FILE.csv         no UI: draw a saved log or sweep into --png, no port touched\n"
         "  --sweep[=A:B:S]         no UI: set up, sweep A..B MHz by S (default 950:2150:2), CSV of the power\n"
         "  --blindscan[=A:B:S]     no UI: sweep, then try every peak; CSV of the transponders found\n"
         "  --serve[=[HOST:]PORT]   SCPI over TCP beside the run (default 127.0.0.1:5025; no password)\n"
         "  --metrics[=[HOST:]PORT] Prometheus page /metrics beside the run (default 127.0.0.1:9111)\n"
         "  --bench-name=NAME       the bench label on every --metrics sample\n"
         "  --help, --version       this guide; the version\n";
}

}  // namespace app
