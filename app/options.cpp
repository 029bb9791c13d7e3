/*
 * Reads the command line into an Options by way of one table, kRows, whose rows carry an option's
 * name, value kind, limits, help text, setter, allowed modes and cross-check. parse_options
 * handles the arguments left to right: find_row finds the row, read_value converts the text and
 * the row's set stores it. Once every argument is read, the mode is settled and check_given runs
 * the cross-checks, so options may come in any order. The same table feeds the help text, the
 * check of a single value and the hint for a misplaced one. foreign_arguments deals separately
 * with arguments that do not start with two dashes.
 */
#include "app/options.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "metrics/page.h"
#include "metrics/server.h"
#include "platform/runtime/listen.h"
#include "platform/ports/port_i2cdev.h"
#include "platform/files/quote.h"

namespace app {
namespace {

// Reads a whole number from 0 to max and writes out only on success, so a caller's default
// survives a refusal. The text may be a slice of a longer one, such as one item of a comma list,
// and strtoul needs a terminating zero, hence the copy.
bool to_number(std::string_view text, unsigned long max, unsigned long& out) {
  // strtoul on an empty text returns 0 with end at the terminator, which the tests below would
  // accept as a number.
  if (text.empty()) return false;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(s.c_str(), &end, 0);  // hex with 0x, else decimal
  // strtoul takes a minus sign and wraps the value round to a huge one, so signs are refused by
  // looking at the first character. errno catches a number too large for the type, and *end
  // catches trailing text such as "12x".
  if (errno != 0 || *end != '\0' || s[0] == '-' || s[0] == '+' || v > max) return false;
  out = v;
  return true;
}

// Reads one to three port bases; those left out stay 0, so "0x378,0x278" gives {0x378, 0x278, 0}.
// The values collect in a local table and reach out only when the whole text is good.
bool parse_lpt_table(std::string_view text, std::array<uint16_t, 3>& out) {
  std::array<uint16_t, 3> table{0, 0, 0};
  std::size_t i = 0;
  while (true) {
    const auto comma = text.find(',');
    unsigned long v = 0;
    // The count is tested before the number is read, so a fourth value is refused before it could
    // be written past the table. With no comma left, substr takes the rest of the text. A trailing
    // comma leaves an empty item, which to_number refuses.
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
  // The limit on length keeps the text to a plain hand-typed number. An empty text has to be
  // refused here because strtod would read it as 0 with end at the terminator.
  if (text.empty() || text.size() > 32) return false;
  // Only digits and points pass, which keeps out what strtod would also accept: signs, exponents,
  // hex, leading blanks, inf and nan. A minus sign is handled by to_signed before it calls this.
  for (char c : text)
    if (!(c >= '0' && c <= '9') && c != '.') return false;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // The character filter lets "." and "1.2.3" through; strtod stops at a point in both, so *end is
  // not the terminator and they are refused. Both limits are themselves allowed.
  if (errno != 0 || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

// A signed plain decimal ("-3", "12.5"), for the picture's scale.
bool to_signed(std::string_view text, double& out) {
  // The sign is taken off and put back by hand because to_decimal refuses it. "-3" is read as 3
  // and negated, while "-" leaves an empty text and "--3" a second sign, and both are refused. The
  // magnitude may be at most 1e6; narrower ranges are the caller's to test.
  const bool negative = !text.empty() && text[0] == '-';
  if (!to_decimal(negative ? text.substr(1) : text, 0, 1e6, out)) return false;
  if (negative) out = -out;
  return true;
}

// "/dev/parportN" with N a port number the kernel could give (0..255).
bool is_parport_device(std::string_view value) {
  constexpr std::string_view prefix = "/dev/parport";
  if (!value.starts_with(prefix)) return false;
  const std::string_view digits = value.substr(prefix.size());
  unsigned long n = 0;
  // The digits are tested before to_number sees them, since that would also take "0x1" as hex.
  // "/dev/parport255" passes; "/dev/parport256" is over the limit and "/dev/parport" has no
  // number.
  return !digits.empty() && digits.size() <= 3 && digits.find_first_not_of("0123456789") == std::string_view::npos &&
         to_number(digits, 255, n);
}

using Mode = Options::Mode;
using Why = std::string;

// "F[:SR][,F[:SR]...]": carriers in MHz (950..2150) and MS/s (1..50).
bool parse_carriers(std::string_view text, std::vector<Options::Carrier>& out) {
  // Carriers collect in a local list, and out is replaced only when every one is good.
  // "1200:27.5,1400" gives two entries, the second with the msps that a new Carrier starts with.
  std::vector<Options::Carrier> list;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view one = text.substr(0, comma);
    const auto colon = one.find(':');
    Options::Carrier c;
    if (!to_decimal(one.substr(0, colon), 950, 2150, c.mhz)) return false;
    // The rate is read only when there is a colon. "1200:" therefore counts as a rate that is
    // empty and is refused, not as a carrier without one.
    if (colon != std::string_view::npos && !to_decimal(one.substr(colon + 1), 1, 50, c.msps)) return false;
    list.push_back(c);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (list.size() > 64) return false;
  out = std::move(list);
  return true;
}

// "A:B:S" from lo to hi, S > 0 (A above B steps down), at most 200 values.
bool parse_steps(std::string_view text, double lo, double hi, Options::Steps& out) {
  // Finds the two colons of A:B:S. When the first is missing the second search is skipped, because
  // npos + 1 wraps to 0 and would start again at the beginning. A third colon ends up in the
  // step's text, where to_decimal refuses it.
  const auto c1 = text.find(':');
  const auto c2 = c1 == std::string_view::npos ? c1 : text.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return false;
  Options::Steps s;
  // The step has to be at least 0.001, which keeps the division below and the one in Steps::values
  // away from zero, and no wider than the whole range: with limits of -10 and 40 it may be at most
  // 50.
  if (!to_signed(text.substr(0, c1), s.from) || !to_signed(text.substr(c1 + 1, c2 - c1 - 1), s.to) ||
      !to_decimal(text.substr(c2 + 1), 0.001, hi - lo, s.step))
    return false;
  if (!(s.from >= lo && s.from <= hi && s.to >= lo && s.to <= hi)) return false;
  // 199 intervals have 200 end points, so 0:19.9:0.1 is just allowed. The 1e-9 absorbs the
  // rounding of the division, which could otherwise refuse a range that fits exactly.
  if (std::abs(s.to - s.from) / s.step > 199 + 1e-9) return false;
  out = s;
  return true;
}

// The modes that tune the module themselves.
constexpr Modes kSetUp = only(Mode::Measure, Mode::Sweep, Mode::Blindscan, Mode::Threshold, Mode::LockStats, Mode::Capture,
                              Mode::BerCurve, Mode::SrRange, Mode::LevelSweep);
// --plot reads no module: the options of the other modes are let through
// there (and unused), unless their row refuses them.
constexpr Modes kPlotToo = only(Mode::Plot);

// Used by the --headless check to tell the runs that tune the module without a screen.
bool sets_up(const Options& o) { return o.mode == Mode::Measure || o.spectrum() || o.merit(); }

// Shared by --ymin, --ymax and --yrange, which fill the same two fields. The limits are compared
// only when both are set, as one alone has nothing to contradict; equal limits are refused too,
// since they leave the scale no height.
const char* picture_scale(const Options& o) {
  if (o.ymin && o.ymax && !(*o.ymin < *o.ymax)) return "--ymin must be below --ymax";
  if (o.png.empty()) return "--ymin, --ymax and --yrange go with --png";
  return nullptr;
}

// A network service answers beside a run on the real clock.
const char* real_clock_service(const Options& o, const char* refusal) {
  // Only an explicit --clock=virtual leads to the refusal: an unset clock counts as not virtual
  // here. --plot is let through, as it starts no service.
  return o.mode != Mode::Plot && o.virtual_clock.value_or(false) ? refusal : nullptr;
}

// Bare lower-case hex digits; the caller writes the 0x. The one place that uses it passes values
// below 0x100, far within the buffer.
std::string hex_of(unsigned long v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%lx", v);
  return buf;
}

// The order of the rows matters twice: the help text prints them in this order, and check_given
// reports the first one that objects. In help, a tab parts the usage from its text and a line
// break starts a new line; an empty help prints nothing. The set of a row runs while later
// arguments are still unread, so a rule that depends on another option belongs in check.
const OptionRow kRows[] = {
    {.name = "--port",
     .takes = Takes::Own,
     .expected = "expected sim, ppdev, /dev/parportN, gpio:CHIP:SCL,SDA,RST or i2c:/dev/i2c-N",
     .help = "--port=sim\tsimulated module (default)\n"
             "--port=ppdev\t/dev/parport0..2 as LPT1..LPT3\n"
             "--port=/dev/parportN\tthat device as LPT1\n"
             "--port=gpio:CHIP:SCL,SDA,RST\tthree GPIO lines as LPT1, e.g. gpio:/dev/gpiochip0:2,3,4\n"
             "\t(! before a number inverts that line)\n"
             "--port=i2c:/dev/i2c-N\ta kernel I2C adapter (a USB bridge, a board's controller); also i2c:N",
     .set = [](Options& o, const OptionValue& v, Why& why) {
       // The value is kept as typed, whatever kind it turns out to be, because start_metrics_page
       // hands this text to the exporter.
       o.port_text = std::string(v.text);
       if (v.text.starts_with("i2c:")) {
         // The parser gets the text after "i2c:" and may fill why, which then replaces the row's
         // expected text in the error message.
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
         // The device field serves both this kind and the i2c one; port tells which of the two the
         // path belongs to. The path is stored whole here, while the i2c parser fills it from the
         // text after the prefix.
         o.port = Options::Port::Device;
         o.device = std::string(v.text);
       } else {
         // With why left empty, parse_options falls back on the row's expected text, which lists
         // the accepted forms.
         return false;
       }
       return true;
     }},
    {.name = "--headless",
     .help = "--headless\tno window; needs --keys or --serve",
     .set = store<&Options::headless>,
     .check = [](const Options& o) -> const char* {
       // Without a window, something has to drive the run: a key script or a service. --scan and
       // --dump have no UI to drive, so they may carry --headless without either.
       if (o.keys.empty() && !o.serves() && o.mode != Mode::Scan && o.mode != Mode::Dump)
         return "--headless needs --keys=FILE";
       if (sets_up(o)) return "the no-UI modes that tune the module have no screen; leave out --headless";
       return nullptr;
     }},
    {.name = "--keys",
     .takes = Takes::Text,
     .expected = "expected a key script file",
     .help = "--keys=FILE\tkey script",
     .set = store<&Options::keys>,
     .modes = ~only(Mode::Plot),
     .outside = "--plot draws a saved file and takes no --log or --keys"},
    {.name = "--shots",
     .takes = Takes::Text,
     .expected = "expected a folder",
     .help = "--shots=DIR\tfolder for screenshots (default: the current folder)",
     .set = store<&Options::shots>},
    {.name = "--clock",
     .takes = Takes::Choice,
     .expected = "expected virtual or real",
     .help = "--clock=virtual|real\tdefault virtual with --headless on the sim, else real",
     .set = [](Options& o, const OptionValue& v, Why&) {
       // choice is the position in the row's choices, so 0 means virtual. Reordering the text in
       // choices would swap the meaning; the same holds for the other rows that take a choice.
       o.virtual_clock = v.choice == 0;
       return true;
     },
     .choices = "virtual|real"},
    {.name = "--trace",
     .takes = Takes::Text,
     .expected = "expected a file",
     .help = "--trace=FILE\tbus transactions as text",
     .set = store<&Options::trace>},
    {.name = "--vcd",
     .takes = Takes::Text,
     .expected = "expected a file",
     .help = "--vcd=FILE\tSCL, SDA and reset line changes as VCD (sim only)",
     .set = store<&Options::vcd>,
     .check = [](const Options& o) -> const char* {
       return o.port != Options::Port::Sim ? "--vcd watches the simulated module's lines only (--port=sim)" : nullptr;
     }},
    {.name = "--scale",
     .takes = Takes::Whole, .lo = 1, .hi = 16,
     .expected = "expected a scale from 1 to 16",
     .help = "--scale=N\twindow scale (default: the largest that fits)",
     .set = store<&Options::scale>},
    {.name = "--sim-tuner",
     .takes = Takes::Choice,
     .expected = "expected through or direct",
     .help = "--sim-tuner=through|direct\ttuner behind the repeater (default; an SP5055: direct) or on the main bus",
     .set = [](Options& o, const OptionValue& v, Why&) {
       o.tuner_through = v.choice == 0;
       // Records that the wiring was asked for, so that an explicit "through" can be told from the
       // default, which by the help text depends on the synthesizer.
       o.tuner_given = true;
       return true;
     },
     .choices = "through|direct"},
    {.name = "--sim-pll",
     .takes = Takes::Choice,
     .expected = "expected sp5659 or sp5055",
     .help = "--sim-pll=sp5659|sp5055   \tsimulated synthesizer (default sp5659)",  // lined up with --sim-tuner's text
     .set = [](Options& o, const OptionValue& v, Why&) {
       o.pll_sp5055 = v.choice == 1;
       return true;
     },
     .choices = "sp5659|sp5055"},
    {.name = "--sim-lpt",
     .takes = Takes::Own,
     .expected = "expected up to three base addresses A,B,C",
     .help = "--sim-lpt=A,B,C\tBIOS port table, hex or decimal (default 0x378,0,0)",
     .set = [](Options& o, const OptionValue& v, Why&) { return parse_lpt_table(v.text, o.lpt); }},
    {.name = "--sim-module",
     .takes = Takes::Whole, .lo = 1, .hi = 3,
     .expected = "expected 1, 2 or 3",
     .help = "--sim-module=N\tthe LPT the module is wired to, 1..3 (default 1)",
     .set = store<&Options::module_lpt>},
    {.name = "--sim-carriers",
     .takes = Takes::Text,
     .expected = "expected F:SR:CR:SNR[:LEVEL][;...]",
     .help = "--sim-carriers=F:SR:CR:SNR[:LEVEL][;...]\ttransponders (MHz, MS/s, 1/2..7/8, dB, dB over the floor)",
     .set = store<&Options::carriers>},
    {.name = "--sim-seed",
     .takes = Takes::Whole, .lo = 0, .hi = 0xFFFFFFFF,
     .expected = "expected a whole number",
     .help = "--sim-seed=N\tnoise seed",
     .set = store<&Options::seed>},
    {.name = "--scan",
     .takes = Takes::Own,
     .help = "--scan[=all]\tno UI: test the bus, probe every address (on an adapter the module's; all: 0x10..0xee), "
             "print the table",
     .set = [](Options& o, const OptionValue& v, Why& why) {
       // A bare --scan has no value and is fine; "--scan=" has one that is empty and is refused
       // like any other word. Past this test a given value can only be "all", which is why
       // scan_all may simply copy v.given.
       if (v.given && v.text != "all") {
         why = "expected all";
         return false;
       }
       o.scan_all = v.given;
       return true;
     },
     .mode = Mode::Scan,
     .value_optional = true},
    {.name = "--yes",
     .help = "--yes\tdo not ask before probing an adapter's bus",
     .set = store<&Options::yes>},
    {.name = "--bringup",
     .takes = Takes::Text,
     .expected = "expected an archive name (FILE.tar.gz)",
     .help = "--bringup=FILE.tar.gz\tno UI: line test, scan, dump, calibration, 10 s of monitoring, the chip against "
             "the defaults and the system facts into one archive, with a summary (status 1 when something failed)",
     .set = store<&Options::bringup>,
     .mode = Mode::Bringup},
    {.name = "--dump",
     .takes = Takes::Whole, .lo = 0, .hi = 0xFF,
     .expected = "expected an even 8-bit address",
     .help = "--dump[=ADDR]\tno UI: print the demodulator registers (default 0xd0)",
     .set = [](Options& o, const OptionValue& v, Why& why) {
       if (!v.given) return true;
       // The range 0 to 0xff has been kept by read_value already, so only the low bit is left to
       // test. --dump=0x69 is odd and below 0x80, so the message offers 0x69 * 2 = 0xd2;
       // --dump=0xd1 gets the row's plain expected text.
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
     .mode = Mode::Dump,
     .value_optional = true},
    {.name = "--compare",
     .takes = Takes::Text,
     .expected = "expected a set-up file",
     .help = "--compare=FILE.cnf\twith --dump: list each writable register whose chip byte is not the file's (status 1)",
     .set = store<&Options::compare>,
     .modes = only(Mode::Dump) | kPlotToo,
     .outside = "--compare goes with --dump"},
    {.name = "--log",
     .takes = Takes::Text,
     .expected = "expected a file name",
     .help = "--log=FILE.csv\tone row per monitoring pass, and the events; starts the file afresh",
     .set = [](Options& o, const OptionValue& v, Why& why) {
       // Both log options store their name in log, and log_append tells which one did. This
       // catches --log-append followed by --log; the test in the --log-append row catches the
       // opposite order.
       if (o.log_append) return (why = "--log starts afresh and --log-append adds; give one of them"), false;
       o.log = std::string(v.text);
       return true;
     },
     .modes = only(Mode::Tool, Mode::Measure, Mode::Plot),
     .outside = "--log records a run that monitors, not --scan, --dump or a sweep",
     .check = [](const Options& o) -> const char* {
       // Mode::Plot is among the row's modes only so that this check is reached and can answer
       // with the wording for --plot instead of the outside text.
       return o.mode == Mode::Plot ? "--plot draws a saved file and takes no --log or --keys" : nullptr;
     }},
    // For a bench that restarts (systemd's Restart=): the earlier rows stay.
    {.name = "--log-append",
     .takes = Takes::Text,
     .expected = "expected a file name",
     .help = "--log-append=FILE.csv\tas --log, adding to the rows the file holds (the header only into an empty one)",
     .set = [](Options& o, const OptionValue& v, Why& why) {
       // A name without log_append can only come from --log. Repeating --log-append is allowed,
       // and the last name given counts.
       if (!o.log.empty() && !o.log_append)
         return (why = "--log starts afresh and --log-append adds; give one of them"), false;
       o.log_append = true;
       o.log = std::string(v.text);
       return true;
     },
     .modes = only(Mode::Tool, Mode::Measure, Mode::Plot),
     .outside = "--log-append records a run that monitors, not --scan, --dump or a sweep",
     .check = [](const Options& o) -> const char* {
       return o.mode == Mode::Plot && o.log_append ? "--plot draws a saved file and takes no --log-append" : nullptr;
     }},
    {.name = "--json-lines",
     .takes = Takes::Own,
     .help = "--json-lines[=FILE]\tevery completed pass as one JSON object a line, on stdout or into FILE",
     .set = [](Options& o, const OptionValue& v, Why& why) {
       // The empty name already stands for stdout, so "--json-lines=" is refused rather than
       // quietly taken as the bare option. That would hide a file name lost on the way, for
       // instance from an unset shell variable.
       if (v.given && v.text.empty()) {
         why = "expected a file name after --json-lines=";
         return false;
       }
       o.json_lines = std::string(v.text);  // empty: stdout
       return true;
     },
     .value_optional = true,
     .modes = only(Mode::Tool, Mode::Measure),
     .outside = "--json-lines records a run that monitors, not --scan, --dump, a sweep or --plot"},
    {.name = "--json-interval",
     .takes = Takes::Decimal, .lo = 0.001, .hi = 86400,
     .expected = "expected seconds from 0.001 to 86400",
     .help = "--json-interval=S\twith --json-lines: one line every S seconds, not every pass",
     .set = store<&Options::json_interval_s>,
     .modes = only(Mode::Tool, Mode::Measure),
     .outside = "--json-interval goes with --json-lines",
     .check = [](const Options& o) -> const char* {
       return o.json_lines ? nullptr : "--json-interval goes with --json-lines";
     }},
    // At least one monitoring pass (a few milliseconds) must fit.
    {.name = "--measure",
     .takes = Takes::Decimal, .lo = 0.1, .hi = 604800,
     .expected = "expected seconds from 0.1 to 604800",
     .help = "--measure=SECONDS\tno UI: set up, wait for lock, measure, print JSON (status 0 locked)",
     .set = store<&Options::measure_s>,
     .mode = Mode::Measure},
    {.name = "--cnf",
     .takes = Takes::Text,
     .expected = "expected a file name",
     .help = "--cnf=FILE\twith --measure: start from this saved set-up",
     .set = store<&Options::cnf>,
     .modes = kSetUp | kPlotToo,
     .outside = "--cnf, --freq and --sr go with --measure, --sweep, --blindscan, --threshold or --lock-stats"},
    {.name = "--freq",
     .takes = Takes::Decimal, .lo = 950, .hi = 2150,  // the Frequency form's range
     .expected = "expected MHz from 950 to 2150",
     .help = "--freq=MHZ\twith --measure: receive frequency, 950 to 2150",
     .set = store<&Options::freq_mhz>,
     .modes = kSetUp | kPlotToo,
     .outside = "--cnf, --freq and --sr go with --measure, --sweep, --blindscan, --threshold or --lock-stats"},
    {.name = "--sr",
     .takes = Takes::Decimal, .lo = 1, .hi = 50,  // the Symb Rate form's range
     .expected = "expected MS/s from 1 to 50",
     .help = "--sr=MSPS\twith --measure: symbol rate, 1 to 50",
     .set = store<&Options::sr_msps>,
     .modes = kSetUp | kPlotToo,
     .outside = "--cnf, --freq and --sr go with --measure, --sweep, --blindscan, --threshold or --lock-stats"},
    {.name = "--lock-timeout",
     .takes = Takes::Whole, .lo = 0, .hi = 600000,
     .expected = "expected milliseconds from 0 to 600000",
     .help = "--lock-timeout=MS\twith --measure: how long to wait for lock (default 3000)",
     .set = store<&Options::lock_timeout_ms>,
     .modes = only(Mode::Measure, Mode::Threshold, Mode::LockStats, Mode::Capture, Mode::BerCurve, Mode::SrRange) | kPlotToo,
     .outside = "--lock-timeout goes with --measure, --threshold, --lock-stats, --capture, --ber-curve or --sr-range"},
    {.name = "--png",
     .takes = Takes::Text,
     .expected = "expected a file name",
     .help = "--png=FILE.png\twith --measure: the trend; --sweep, --blindscan: the spectrum; --plot",
     .set = store<&Options::png>,
     .modes = kSetUp | only(Mode::Plot),
     .outside = "--png goes with --measure, --sweep, --blindscan, --threshold, --lock-stats or --plot"},
    {.name = "--plot",
     .takes = Takes::Text,
     .expected = "expected a file name",
     .help = "--plot=FILE.csv[,...]\tno UI: draw a saved log, or sweeps and blind scans on one chart, into --png",
     .set = store<&Options::plot>,
     .mode = Mode::Plot,
     .check = [](const Options& o) -> const char* { return o.png.empty() ? "--plot needs --png=OUT.png" : nullptr; }},
    {.name = "--ymin",
     .takes = Takes::Text,
     .expected = "expected a number (dB)",
     .help = "--ymin=DB, --ymax=DB\tfix the picture's power or SNR scale",
     .set = [](Options& o, const OptionValue& v, Why&) { return to_signed(v.text, o.ymin.emplace()); },
     .check = picture_scale},
    {.name = "--ymax",
     .takes = Takes::Text,
     .expected = "expected a number (dB)",
     .help = "",  // on --ymin's line
     .set = [](Options& o, const OptionValue& v, Why&) { return to_signed(v.text, o.ymax.emplace()); },
     .check = picture_scale},
    {.name = "--yrange",
     .takes = Takes::Text,
     .expected = "expected LOW:HIGH in dB, e.g. 0:20",
     .help = "--yrange=LOW:HIGH\tthe same in one",
     .set = [](Options& o, const OptionValue& v, Why&) {
       // Writes the same fields as --ymin and --ymax, so where they are mixed the later argument
       // wins. "-5:20" gives -5 and 20; a second colon falls into the upper number and is refused
       // there. The order of the two limits is left to picture_scale.
       const auto colon = v.text.find(':');
       if (colon == std::string_view::npos) return false;
       return to_signed(v.text.substr(0, colon), o.ymin.emplace()) && to_signed(v.text.substr(colon + 1), o.ymax.emplace());
     },
     .check = picture_scale},
    {.name = "--utc",
     .help = "--utc\tthe trend's time axis in UTC clock time (real-clock logs)",
     .set = store<&Options::utc>,
     .modes = only(Mode::Measure, Mode::Plot),
     .outside = "--utc goes with --plot or --measure with --png",
     .check = [](const Options& o) -> const char* {
       // --plot draws a saved log, so the clock of this run does not matter to it. A measurement
       // needs --png, for otherwise there is no time axis to label, and then the real clock, as
       // virtual time has no UTC.
       if (o.mode == Mode::Plot) return nullptr;
       if (o.png.empty()) return "--utc goes with --plot or --measure with --png";
       return o.uses_virtual_clock() ? "--utc needs the real clock (--clock=real)" : nullptr;
     }},
    {.name = "--sweep",
     .takes = Takes::Own,
     .help = "--sweep[=A:B:S]\tno UI: set up, sweep A..B MHz by S (default 950:2150:2), CSV of the power",
     .set = [](Options& o, const OptionValue& v, Why& why) {
       // Without a value the range that Options starts with is kept. This row has no expected
       // text, so the explanation of a bad range has to come from parse_range through why.
       // --blindscan fills the same field, which cannot clash because two modes in one run are
       // refused.
       return !v.given || spectrum::parse_range(v.text, spectrum::synth_step_mhz, o.spectrum_range, why);
     },
     .mode = Mode::Sweep,
     .value_optional = true},
    {.name = "--blindscan",
     .takes = Takes::Own,
     .help = "--blindscan[=A:B:S]\tno UI: sweep, then try every peak; CSV of the transponders found",
     .set = [](Options& o, const OptionValue& v, Why& why) {
       return !v.given || spectrum::parse_range(v.text, spectrum::synth_step_mhz, o.spectrum_range, why);
     },
     .mode = Mode::Blindscan,
     .value_optional = true},
    {.name = "--threshold",
     .takes = Takes::Own,
     .expected = "expected F[:SR][,...]: MHz 950 to 2150, MS/s 1 to 50",
     .help = "--threshold[=F[:SR][,...]]\tno UI: the QEF threshold of each carrier (default: --freq, --sr), CSV",
     .set = [](Options& o, const OptionValue& v, Why&) { return !v.given || parse_carriers(v.text, o.threshold_carriers); },
     .mode = Mode::Threshold,
     .value_optional = true,
     .check = [](const Options& o) -> const char* {
       // The simulator can act as the channel itself, but a real module needs a generator. Done as
       // a check and not in set, so that --port and --channel may follow --threshold; --ber-curve,
       // --sr-range and --level-sweep repeat the test.
       if (o.port != Options::Port::Sim && !o.channel.starts_with("tcp:"))
         return "--threshold on a real module needs --channel=tcp:HOST:PORT (the generator that sets Es/N0)";
       return nullptr;
     }},
    {.name = "--channel",
     .takes = Takes::Own,
     .expected = "expected sim or tcp:HOST:PORT",
     .help = "--channel=sim|tcp:HOST:PORT\twith --threshold, --ber-curve, --sr-range, --level-sweep: what sets Es/N0, the\n"
             "\tsymbol rate or the level (default sim; a SCPI generator)",
     .set = [](Options& o, const OptionValue& v, Why&) {
       // Only the prefix and a non-empty rest are tested at this point. Whether the rest is a
       // usable HOST:PORT is not decided here.
       if (v.text != "sim" && !(v.text.starts_with("tcp:") && v.text.size() > 4)) return false;
       o.channel = std::string(v.text);
       return true;
     },
     .modes = only(Mode::Threshold, Mode::BerCurve, Mode::SrRange, Mode::LevelSweep),
     .outside = "--channel and --channel-commands go with --threshold, --ber-curve, --sr-range or --level-sweep"},
    {.name = "--channel-commands",
     .takes = Takes::Text,
     .expected = "expected a file name",
     .help = "--channel-commands=FILE\tthe generator's command templates (cn, level, freq, sr) and timeout_ms",
     .set = store<&Options::channel_commands>,
     .modes = only(Mode::Threshold, Mode::BerCurve, Mode::SrRange, Mode::LevelSweep),
     .outside = "--channel and --channel-commands go with --threshold, --ber-curve, --sr-range or --level-sweep",
     .check = [](const Options& o) -> const char* {
       return o.channel.starts_with("tcp:") ? nullptr : "--channel-commands goes with --channel=tcp:HOST:PORT";
     }},
    {.name = "--points",
     .takes = Takes::Text,
     .expected = "expected a file name",
     .help = "--points=FILE.csv\twith --threshold: every BER point measured; --lock-stats: every try; --capture: every cell;\n"
             "\t--sr-range: every rate; --level-sweep: every step",
     .set = store<&Options::points_csv>,
     .modes = only(Mode::Threshold, Mode::LockStats, Mode::Capture, Mode::SrRange, Mode::LevelSweep),
     .outside = "--points goes with --threshold, --lock-stats, --capture, --sr-range or --level-sweep"},
    {.name = "--lock-stats",
     .takes = Takes::Whole, .lo = 1, .hi = 100000,
     .expected = "expected a number of tries from 1 to 100000",
     .help = "--lock-stats=N\tno UI: N acquisitions; median, p95, max lock time, success rate (JSON)",
     .set = [](Options& o, const OptionValue& v, Why&) {
       o.lock_tries = static_cast<int>(v.whole);
       return true;
     },
     .mode = Mode::LockStats},
    {.name = "--lock-by",
     .takes = Takes::Choice,
     .expected = "expected retune or reset",
     .help = "--lock-by=retune|reset\twith --lock-stats: each try a retune from 950 MHz (default) or a Hard Reset",
     .set = [](Options& o, const OptionValue& v, Why&) {
       o.lock_by_reset = v.choice == 1;
       return true;
     },
     .choices = "retune|reset",
     .modes = only(Mode::LockStats),
     .outside = "--lock-by goes with --lock-stats"},
    {.name = "--capture",
     .help = "--capture\tno UI: lock or not over carrier offset x symbol-rate error, R tries a cell; the reach (JSON)",
     .set = [](Options&, const OptionValue&, Why&) { return true; },
     .mode = Mode::Capture},
    {.name = "--capture-offset",
     .takes = Takes::Decimal, .lo = 0, .hi = 50,
     .expected = "expected MHz from 0 to 50",
     .help = "--capture-offset=MHZ\twith --capture: tune off the carrier from -MHZ to +MHZ (default 8)",
     .set = store<&Options::capture_offset_mhz>,
     .modes = only(Mode::Capture),
     .outside = "--capture-offset, --capture-ppm, --capture-grid and --capture-tries go with --capture"},
    {.name = "--capture-ppm",
     .takes = Takes::Decimal, .lo = 0, .hi = 30000,
     .expected = "expected ppm from 0 to 30000",
     .help = "--capture-ppm=PPM\twith --capture: the symbol rate programmed off by -PPM to +PPM (default 1000)",
     .set = store<&Options::capture_ppm>,
     .modes = only(Mode::Capture),
     .outside = "--capture-offset, --capture-ppm, --capture-grid and --capture-tries go with --capture"},
    {.name = "--capture-grid",
     .takes = Takes::Text,
     .expected = "expected NFxNE: points of offset and of error, each 1 to 101",
     .help = "--capture-grid=NFxNE\twith --capture: the grid's points on each axis (default 15x15)",
     .set = [](Options& o, const OptionValue& v, Why&) {
       const auto x = v.text.find('x');
       if (x == std::string_view::npos) return false;
       double f = 0, e = 0;
       if (!to_decimal(v.text.substr(0, x), 1, 101, f) || !to_decimal(v.text.substr(x + 1), 1, 101, e)) return false;
       // to_decimal also takes fractions, so "7.5x9" has to be refused here, while "7.0x9" passes
       // as 7. The first number counts the points of carrier offset and the second those of
       // symbol-rate error.
       if (f != std::floor(f) || e != std::floor(e)) return false;
       o.capture_offsets = static_cast<int>(f);
       o.capture_errors = static_cast<int>(e);
       return true;
     },
     .modes = only(Mode::Capture),
     .outside = "--capture-offset, --capture-ppm, --capture-grid and --capture-tries go with --capture"},
    {.name = "--capture-tries",
     .takes = Takes::Whole, .lo = 1, .hi = 1000,
     .expected = "expected a number of tries from 1 to 1000",
     .help = "--capture-tries=R\twith --capture: acquisitions a cell (default 5)",
     .set = store<&Options::capture_tries>,
     .modes = only(Mode::Capture),
     .outside = "--capture-offset, --capture-ppm, --capture-grid and --capture-tries go with --capture"},
    {.name = "--ber-curve",
     .takes = Takes::Own,
     .expected = "expected A:B:S: Es/N0 from A to B dB (-10 to 40) by S (at most 200 points)",
     .help = "--ber-curve=A:B:S\tno UI: the post-Viterbi BER of the carrier set up at Es/N0 A..B dB by S, CSV",
     .set = [](Options& o, const OptionValue& v, Why&) { return parse_steps(v.text, -10, 40, o.ber_curve); },
     .mode = Mode::BerCurve,
     .check = [](const Options& o) -> const char* {
       if (o.port != Options::Port::Sim && !o.channel.starts_with("tcp:"))
         return "--ber-curve on a real module needs --channel=tcp:HOST:PORT (the generator that sets Es/N0)";
       return nullptr;
     }},
    {.name = "--sr-range",
     .takes = Takes::Own,
     .expected = "expected A:B:S: symbol rates from A to B MS/s (1 to 50) by S (at most 200 rates)",
     .help = "--sr-range=A:B:S\tno UI: carrier and programmed rate at A..B MS/s by S; the lowest and highest that lock (JSON)",
     .set = [](Options& o, const OptionValue& v, Why&) { return parse_steps(v.text, 1, 50, o.sr_range); },
     .mode = Mode::SrRange,
     .check = [](const Options& o) -> const char* {
       if (o.port != Options::Port::Sim && !o.channel.starts_with("tcp:"))
         return "--sr-range on a real module needs --channel=tcp:HOST:PORT (the generator that sets the symbol rate)";
       return nullptr;
     }},
    {.name = "--level-cal",
     .takes = Takes::Text,
     .expected = "expected a calibration file (CSV)",
     .help = "--level-cal=FILE.csv\tthe input level in dBm from AGC1 through this calibration (log, JSON, screen, SCPI, metrics)",
     .set = store<&Options::level_cal>,
     .modes = only(Mode::Tool, Mode::Measure),
     .outside = "--level-cal goes with the tool itself (a window, --headless, --serve) or --measure"},
    {.name = "--level-sweep",
     .takes = Takes::Own,
     .expected = "expected FROM:TO:STEP: dBm from -150 to 50, FROM and TO apart, a step of 0.1 to 50 dB, at most 1000 steps",
     .help = "--level-sweep[=FROM:TO:STEP]\tno UI: step the channel's level (dBm, default -70:-10:1), read the AGCs,\n"
             "\twrite a --level-cal file to --level-out (JSON)",
     .set = [](Options& o, const OptionValue& v, Why&) {
       if (!v.given) return true;
       const std::string_view t = v.text;
       // The same split as in parse_steps, written out because the rules differ: the step has its
       // own limits, more levels are allowed and the two ends must be apart.
       const auto c1 = t.find(':');
       const auto c2 = c1 == std::string_view::npos ? c1 : t.find(':', c1 + 1);
       if (c2 == std::string_view::npos) return false;
       double from = 0, to = 0, step = 0;
       if (!to_signed(t.substr(0, c1), from) || !to_signed(t.substr(c1 + 1, c2 - c1 - 1), to) ||
           !to_decimal(t.substr(c2 + 1), 0.1, 50, step))
         return false;
       // A single level is refused here, although parse_steps would take one: a calibration
       // relates readings to levels and needs more than one point.
       if (from < -150 || from > 50 || to < -150 || to > 50 || from == to) return false;
       // 999 intervals have 1000 end points. -150:49.8:0.2 comes to 999 and passes; -150:50:0.2
       // comes to 1000 and is refused. The small allowance is for rounding in the division.
       if (std::abs(to - from) / step > 999 + 1e-9) return false;
       o.level_from_dbm = from;
       o.level_to_dbm = to;
       o.level_step_db = step;
       return true;
     },
     .mode = Mode::LevelSweep,
     .value_optional = true,
     .check = [](const Options& o) -> const char* {
       // The missing output file is reported first, before the channel is looked at, as it is
       // needed on the simulator too.
       if (o.level_out.empty()) return "--level-sweep needs --level-out=FILE.csv, the calibration it writes";
       if (o.port != Options::Port::Sim && !o.channel.starts_with("tcp:"))
         return "--level-sweep on a real module needs --channel=tcp:HOST:PORT (the generator that sets the level)";
       return nullptr;
     }},
    {.name = "--level-out",
     .takes = Takes::Text,
     .expected = "expected a file name",
     .help = "--level-out=FILE.csv\twith --level-sweep: the calibration file (agc1,level_dbm)",
     .set = store<&Options::level_out>,
     .modes = only(Mode::LevelSweep),
     .outside = "--level-out goes with --level-sweep"},
    {.name = "--qualify",
     .takes = Takes::Text,
     .expected = "expected a plan file (TOML)",
     .help = "--qualify=PLAN.toml\tno UI: run a test plan's items in order, each against its limits",
     .set = store<&Options::qualify>,
     .mode = Mode::Qualify,
     .check = [](const Options& o) -> const char* {
       return o.report_dir.empty() ? "--qualify needs --report=DIR, the folder of the report" : nullptr;
     }},
    {.name = "--compare-reports",
     .help = "--compare-reports DIR1 DIR2 ...\tno UI: the figures of several reports side by side (compare.html, compare.csv)",
     .set = store<&Options::compare_reports>,
     .mode = Mode::Compare,
     .check = [](const Options& o) -> const char* {
       return o.report_dir.empty() ? "--compare-reports needs --report=DIR, the folder of the comparison" : nullptr;
     }},
    {.name = "--report",
     .takes = Takes::Text,
     .expected = "expected a folder",
     .help = "--report=DIR\twith --qualify: results.json, report.html, each item's CSV and PNG;\n"
             "\twith --compare-reports: compare.html, compare.csv, compare.png",
     .set = store<&Options::report_dir>,
     .modes = only(Mode::Qualify, Mode::Compare),
     .outside = "--report goes with --qualify or --compare-reports"},
    {.name = "--sweep-csv",
     .takes = Takes::Text,
     .expected = "expected a file name",
     .help = "--sweep-csv=FILE\twith --blindscan: keep the sweep it made as a CSV",
     .set = store<&Options::sweep_csv>,
     .modes = only(Mode::Blindscan),
     .outside = "--sweep-csv goes with --blindscan"},
    {.name = "--serve",
     .takes = Takes::Own,
     .help = "--serve[=[HOST:]PORT]\tSCPI over TCP beside the run (default 127.0.0.1:5025; no password)",
     .set = [](Options& o, const OptionValue& v, Why& why) {
       // A second --serve is an error, while a second --metrics or --web replaces the address
       // given before.
       if (o.serve) {
         why = "--serve is given twice (one SCPI port a run)";
         return false;
       }
       platform::ListenAddress a;
       // A bare --serve sends an empty text through the same parser, with 5025 as the port to use
       // when none is named. The result goes to a local first, so serve stays unset when the
       // address is refused.
       if (!platform::parse_listen_address(v.text, 5025, &a, &why)) return false;
       o.serve = a;
       return true;
     },
     .value_optional = true,
     .modes = only(Mode::Tool) | kPlotToo,
     .outside = "--serve goes with a run that monitors (the window, or --headless)",
     .check = [](const Options& o) {
       return real_clock_service(o, "--serve runs on the real clock; leave out --clock=virtual");
     }},
    {.name = "--metrics",
     .takes = Takes::Own,
     .help = "--metrics[=[HOST:]PORT]\tPrometheus page /metrics beside the run (default 127.0.0.1:9111)",
     .set = [](Options& o, const OptionValue& v, Why& why) {
       platform::ListenAddress a;
       // metrics doubles as the switch for the page: start_metrics_page does nothing while it is
       // unset, and the check of --bench-name tests it.
       if (!platform::parse_listen_address(v.text, metrics::kDefaultPort, &a, &why)) return false;
       o.metrics = a;
       return true;
     },
     .value_optional = true,
     .modes = only(Mode::Tool) | kPlotToo,
     .outside = "--metrics goes with a run that monitors (the window, or --headless)",
     .check = [](const Options& o) {
       return real_clock_service(o, "--metrics runs on the real clock; leave out --clock=virtual");
     }},
    {.name = "--web",
     .takes = Takes::Own,
     .help = "--web[=[HOST:]PORT]\tthe front panel in a browser at http://HOST:PORT/ (default 127.0.0.1:8080)",
     .set = [](Options& o, const OptionValue& v, Why& why) {
       platform::ListenAddress a;
       if (!platform::parse_listen_address(v.text, kDefaultWebPort, &a, &why)) return false;
       o.web = a;
       return true;
     },
     .value_optional = true,
     .modes = only(Mode::Tool) | kPlotToo,
     .outside = "--web goes with a run that monitors (the window, or --headless)",
     .check = [](const Options& o) {
       return real_clock_service(o, "--web runs on the real clock; leave out --clock=virtual");
     }},
    {.name = "--bench-name",
     .takes = Takes::Own,
     .help = "--bench-name=NAME\tthe bench label on every --metrics sample",
     .set = [](Options& o, const OptionValue& v, Why& why) {
       if (!metrics::check_bench_name(v.text, &why)) return false;
       o.bench_name = std::string(v.text);
       return true;
     },
     .check = [](const Options& o) -> const char* {
       // A name without a page to carry it is refused, so that a forgotten --metrics is noticed.
       // With --plot it is let through unused.
       return o.mode != Mode::Plot && !o.metrics ? "--bench-name labels the --metrics page; give --metrics too" : nullptr;
     }},
    {.name = "--quiet",
     .help = "--quiet\tno progress line on stderr (shown only when it is a terminal)",
     .set = store<&Options::quiet>},
    {.name = "--help",
     .help = "-h, --help, --version\tthis guide; the version",
     .set = store<&Options::help>},
    {.name = "--version",
     .help = "",  // on --help's line
     .set = store<&Options::version>},
};

// The name has to match in full, dashes included and without "=". The pointer goes into the
// caller's rows and not to a copy, because parse_options subtracts rows.data() from it to get the
// row's index.
const OptionRow* find_row(std::span<const OptionRow> rows, std::string_view name) {
  for (const OptionRow& row : rows)
    if (row.name == name) return &row;
  return nullptr;
}

// Reads the value as the row's kind says; false when it is not one.
bool read_value(const OptionRow& row, OptionValue& v) {
  switch (row.takes) {
    // Nothing to convert: a value on an option that takes none is refused by the callers
    // beforehand, and a row marked Own reads the text in its set.
    case Takes::Nothing:
    case Takes::Own:
      return true;
    case Takes::Text:
      // This refuses both "--log" and "--log=", since a missing value also arrives as an empty
      // text.
      return !v.text.empty();
    case Takes::Choice: {
      // Walks the list one word at a time. For "real" in "virtual|real" the first word fails, the
      // bar is stepped over and the second matches with i = 1. The last word has no bar after it,
      // so the comparison comes before the test that ends the search.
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
      // to_number keeps the upper limit and the second test the lower one. hi is converted because
      // the limits in a row also serve decimal values such as 0.001.
      return to_number(v.text, static_cast<unsigned long>(row.hi), v.whole) && v.whole >= row.lo;
    case Takes::Decimal:
      return to_decimal(v.text, row.lo, row.hi, v.decimal);
  }
  return false;
}

// Every given option against its row, once all are read: the mode's own
// row first, then the others in the table's order.
bool check_given(std::span<const OptionRow> rows, const Options& o, const std::vector<bool>& given, std::string& error) {
  // Always returns false, so that a test can set the message and fail in a single return.
  const auto refuse = [&](std::string_view why) {
    error = "dmt31k: " + std::string(why);
    return false;
  };
  const auto check = [&](const OptionRow& row) {
    // The mode is tested before the row's own check, so a check may rely on running only in a mode
    // that its row allows.
    if (!(row.modes & only(o.mode))) return refuse(row.outside);
    const char* why = row.check ? row.check(o) : nullptr;
    return why ? refuse(why) : true;
  };
  // Rows that start no mode carry Mode::Tool. In that mode no row is therefore singled out, and
  // the second loop covers them all.
  const auto is_mode_row = [&](const OptionRow& row) { return o.mode != Mode::Tool && row.mode == o.mode; };
  // Going first lets the mode speak about what it lacks. For --log=a.csv --plot=b.csv without
  // --png, the answer is that --plot needs --png, although --log stands earlier in the table.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (given[i] && is_mode_row(rows[i]) && !check(rows[i])) return false;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (given[i] && !is_mode_row(rows[i]) && !check(rows[i])) return false;
  return true;
}

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const OptionRow> option_rows() { return kRows; }

// Lists the values from one end to the other, both included. step has to be above zero, which
// parse_steps ensures; the direction comes from the ends. Equal ends give one value.
std::vector<double> Options::Steps::values() const {
  std::vector<double> out;
  const double dir = to >= from ? 1.0 : -1.0;
  // Division can land just under a whole number: 0.3 / 0.1 gives 2.9999999999999996, and floor
  // alone would drop a step. The small addition makes it 3.
  const double n = std::floor(std::abs(to - from) / step + 1e-9);
  // Each value is computed from the start and not from the one before, so rounding errors do not
  // add up over a long list. Index 0 is always taken, which is what lets the next line use back().
  for (int i = 0; i <= static_cast<int>(n); ++i) out.push_back(from + dir * step * i);
  // When the step does not divide the range, the end is added as a shorter last step: 1:10:4 gives
  // 1, 5, 9 and then 10. The tolerance grows with the size of the end, so a last value that misses
  // it by rounding alone is not followed by a near copy.
  if (std::abs(out.back() - to) > 1e-9 * std::max(1.0, std::abs(to))) out.push_back(to);
  return out;
}

bool parse_options(int argc, char** argv, Options& o, std::string& error) { return parse_options(kRows, argc, argv, o, error); }

// Tests one value against one row by the same reading and setting as parse_options, without
// touching a real Options. The row's modes and check are left out, as they concern the other
// options of a run.
bool check_option_value(const OptionRow& row, const std::optional<std::string>& value, std::string& why) {
  OptionValue v;
  v.given = value.has_value();
  if (v.given) v.text = *value;
  if (row.takes == Takes::Nothing && v.given) {
    why = "takes no value";
    return false;
  }
  // A fresh Options for each call, so rules about earlier arguments, such as a second --serve or
  // --log beside --log-append, have nothing to object to.
  Options scratch;
  const bool read = (!v.given && row.value_optional) || read_value(row, v);
  if (!read || !row.set(scratch, v, why)) {
    if (why.empty()) why = row.expected;
    return false;
  }
  return true;
}

// Stops at the first argument that cannot be read, with its message in error. A set may have
// changed o before it refused, so after false the contents of o should not be used. Repeating an
// option runs its set again, and for plain stored values the last one counts.
bool parse_options(std::span<const OptionRow> rows, int argc, char** argv, Options& o, std::string& error) {
  unsigned modes = 0;  // every mode asked for, to refuse two after all is read
  // One flag for each row, at the row's own index, so that check_given can walk the table and
  // these flags side by side.
  std::vector<bool> given(rows.size());
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h") o.help = true;  // as the letter h and --help
    // Arguments without two dashes are passed over in silence here; foreign_arguments is the one
    // that reports those not known.
    if (!arg.starts_with("--")) continue;
    // Split at the first equals sign, so a value may contain more of them. Without one, substr
    // takes the whole argument as the name.
    const auto eq = arg.find('=');
    const OptionRow* row = find_row(rows, arg.substr(0, eq));
    OptionValue v;
    v.given = eq != std::string_view::npos;
    if (v.given) v.text = arg.substr(eq + 1);
    // A value on an option that takes none, such as --yes=1, gets the same message as an unknown
    // name.
    if (!row || (row->takes == Takes::Nothing && v.given)) {
      error = "dmt31k: unknown option " + platform::quote_token(arg);
      return false;
    }
    std::string why;
    // A row with an optional value skips the reading when none is given, and its set then has to
    // look at v.given. For the others a missing value is read as an empty text, which the kinds
    // that need one refuse.
    const bool read = (!v.given && row->value_optional) || read_value(*row, v);
    if (!read || !row->set(o, v, why)) {
      error = "dmt31k: " + platform::quote_token(arg) + ": " + (why.empty() ? row->expected : why);
      return false;
    }
    given[static_cast<std::size_t>(row - rows.data())] = true;
    if (row->mode != Mode::Tool) modes |= only(row->mode);
  }
  // Taking away the lowest set bit leaves something only when two or more are set: 0110 & 0101 =
  // 0100. Giving the same mode twice sets the same bit and is no conflict.
  const bool several = (modes & (modes - 1)) != 0;
  // The number of the set bit is the Mode's own value, which relies on only() putting each mode at
  // that bit. With no bit set the count would be the width of the type and no mode at all, hence
  // the test of modes.
  if (modes && !several) o.mode = static_cast<Mode>(std::countr_zero(modes));
  // Help and version are answered before the cross-checks, so --help works beside options that do
  // not go together. An argument that could not be read has already ended the parsing above.
  if (o.help || o.version) return true;
  if (several) {
    error = "dmt31k: --scan, --dump, --measure, --sweep, --blindscan, --plot, --threshold, --lock-stats and --capture are separate modes";
    return false;
  }
  return check_given(rows, o, given, error);
}

// Gives one message for each argument that is neither an option with two dashes, nor -h, nor one
// of the known letters. An empty result means there is nothing to complain about.
std::vector<std::string> foreign_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.empty() || arg.starts_with("--") || arg == "-h") continue;
    // Past the end this gives a zero character, so a one-letter argument can be compared with the
    // pairs and matches none. The cast is needed because tolower is undefined for negative values,
    // which a plain char may hold.
    const auto lower = [&](std::size_t k) {
      return k < arg.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(arg[k]))) : '\0';
    };
    // Only the first two characters decide, in either case: "I1" counts as i1. For h the first
    // alone is enough.
    const char letter = lower(0), value = lower(1);
    // The message further down spells out the same letters by hand, so a change here has to be
    // made there as well.
    constexpr std::string_view kPairs[] = {"i0", "i1", "sc", "sv", "sf", "t0", "t1", "p0", "p1", "l1", "l2", "l3"};
    const bool known = letter == 'h' || std::any_of(std::begin(kPairs), std::end(kPairs), [&](std::string_view p) {
                         return p[0] == letter && p[1] == value;
                       });
    if (known) continue;
    // The parenthesis opened here is closed by whichever of the two endings is added below.
    std::string line = platform::quote_token(arg) + ": not an argument dmt31k takes (";
    // "--sweep 1400:1600:1": the value of the option before, without its "=".
    const std::string_view before = i > 1 ? std::string_view(argv[i - 1]) : std::string_view();
    // The argument before is looked up only if it is an option still without a value; one that has
    // its "=" cannot have been waiting for this text.
    const OptionRow* row = before.starts_with("--") && before.find('=') == std::string_view::npos
                               ? find_row(option_rows(), before)
                               : nullptr;
    // An option that takes no value would make the hint wrong, so "--yes foo" gets the list of
    // letters. "--sweep 1400:1600:1" gets "--sweep=1400:1600:1?" as the suggestion.
    if (row && row->takes != Takes::Nothing)
      line += std::string(before) + "=" + std::string(arg) + "?)";
    else
      line += "the letters: h i0 i1 sc sv sf t0 t1 p0 p1 l1 l2 l3)";
    out.push_back(line);
  }
  return out;
}

// Builds the text on the first call and keeps it in a static string, so the returned pointer stays
// valid for the rest of the run and later calls cost nothing. The caller must not free it.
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
        // Every help line needs its tab. One that begins with it has an empty usage, so the column
        // is filled with blanks and the text continues beneath that of the line before.
        const std::string_view usage = line.substr(0, tab), text = line.substr(tab + 1);
        out += "  ";
        out += usage;
        // "--yes" has 5 characters and gets 19 blanks. "--port=gpio:CHIP:SCL,SDA,RST" has 28, more
        // than the column, and is followed by three so that it does not run into its text.
        out += usage.size() < 24 ? std::string(24 - usage.size(), ' ') : std::string(3, ' ');
        out += text;
        out += '\n';
        // The test for npos ends the loop on the last line. Without it, npos + 1 would wrap to 0,
        // substr would return the same line again and the loop would not end.
        lines = nl == std::string_view::npos ? std::string_view{} : lines.substr(nl + 1);
      }
    }
    return out;
  }();
  return table.c_str();
}

// These keys have no rows in the table, so their text is kept by hand, with blanks that match the
// column options_table uses. A new window key has to be added here to appear in the guide.
const char* window_keys_help() {
  return "\nKeys in the window, besides the menus' own:\n"
         "  F2                      the spectrum: sweep the band, try the peaks, tune to one (from any menu column)\n"
         "  F3                      the registers: the chip beside its shadow (anywhere in the menus)\n"
         "  F12                     save the screen as screen-NNN.png in the --shots folder\n";
}

}  // namespace app
