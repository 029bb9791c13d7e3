/*
 * Checks and runs the instrument's text commands. execute() finds the row of command_table() for
 * the header, has take_params() turn the parameters into values, holds the command back until the
 * row's access class allows it, and calls the row's handler, which works on the Session and its
 * queues of answers and errors. A command that cannot run yet gives Outcome::Wait and has to be
 * given to execute() again with the same text. Settings restart one shared count of passes,
 * settle, which pass_ended() feeds, so that settled queries wait for passes after the last
 * setting.
 */
#include "instrument/commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "globals/reading.h"
#include "globals/reading_fields.h"
#include "instrument/actions.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/service_loop.h"
#include "stv0299/stv0299.h"

namespace instrument {
namespace {

// SCPI reads a leading M as milli except in MHZ, and MA as mega, so MHZ and MAHZ both stand for
// 1e6 here, while MS in the time units is 1e-3.
const std::vector<Unit> kFrequencyUnits = {{"HZ", 1}, {"KHZ", 1e3}, {"MHZ", 1e6}, {"MAHZ", 1e6}, {"GHZ", 1e9}};
const std::vector<Unit> kRateUnits = {{"BD", 1},       {"KBD", 1e3}, {"MBD", 1e6},  {"SPS", 1},   {"KSPS", 1e3},
                                      {"MSPS", 1e6},   {"HZ", 1},    {"KHZ", 1e3},  {"MHZ", 1e6}, {"MAHZ", 1e6}};
const std::vector<Unit> kTimeUnits = {{"S", 1}, {"MS", 1e-3}};
const std::vector<Unit> kDecibelUnits = {{"DB", 1}};

constexpr double kAny = std::numeric_limits<double>::infinity();

// An unknown value answers NAN, and so does a number that json_number() can only write as null.
std::string number_text(double v) {
  if (!measurement::has(v)) return "NAN";
  const std::string s = measurement::json_number(v);
  return s == "null" ? "NAN" : s;
}
// A flag is negative while it is unknown, so -1 becomes NAN and 0 or 1 stays a digit.
std::string flag_text(int v) { return v < 0 ? "NAN" : std::to_string(v); }

std::string hex_byte(int v) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x", v & 0xFF);
  return hex;
}

// The passes since the last setting, as the settled rows see them.
struct Settle {
  uint64_t need = 0;      // passes() that answers from after it
  int snr = 0, ber = 0, offset = 0;  // passes after it that gave each average a sample
};
// One count serves all sessions: a setting made by one of them makes the settled queries of the
// others wait as well.
Settle settle;

// Compares passes and not time, so a pass already under way when the setting was taken is not
// mistaken for one that shows it.
bool settled() { return reading::passes() >= settle.need; }

// Whether a settled command must wait (the deadline in s.wake_us); past its
// deadline, counted from when it began to wait, the error is pushed and the
// command is done.
std::optional<Outcome> wait_or_fail(Session& s, bool ready, int passes, const char* what) {
  if (ready) return std::nullopt;
  const uint64_t now = platform::now_us();
  // Zero means that this command has not waited yet. The start is kept over repeated tries, so
  // trying again does not push the deadline back; execute() sets it to zero once the command is
  // done.
  if (s.waiting_since_us == 0) s.waiting_since_us = now;
  const uint64_t deadline = s.waiting_since_us + settle_timeout_us(passes);
  if (now < deadline) {
    s.wake_us = deadline;
    return Outcome::Wait;
  }
  s.error(kExecutionError, what);
  return Outcome::Done;
}

Outcome done_or(Session& s, const std::string& why) {
  if (!why.empty()) s.error(kExecutionError, why);
  return Outcome::Done;
}

// STAT:QUES:MARG:THR: the bench's one margin threshold, dB.
double g_margin_threshold_db = 0;

// The index of the word among choices ("RETune|RESet"), each in its short or
// long form, as a header level is.
std::optional<std::size_t> choice_index(const char* choices, const std::string& word) {
  // Walks the list from bar to bar. For RETune|RESet the word RESET fails against the first entry,
  // the seven characters up to and including the bar are dropped, and the second entry matches
  // with i = 1. The last entry has no bar after it, which ends the search.
  if (!choices) return std::nullopt;
  std::string_view rest(choices);
  for (std::size_t i = 0;; ++i) {
    const auto bar = rest.find('|');
    if (header_matches(word, rest.substr(0, bar))) return i;
    if (bar == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(bar + 1);
  }
}

// Parameters ------------------------------------------------------------

Param frequency(const char* expected, const char* range, double lo, double hi) {
  // The value is kept in Hz, so lo and hi are in Hz too, and the handlers divide by 1e6 where MHz
  // are wanted.
  Param p{Kind::Number, expected, range, lo, hi};
  p.units = &kFrequencyUnits;
  p.plain_factor = 1e6;
  p.base_above = 1e5;
  return p;
}

Param symbol_rate() {
  Param p{Kind::Number, "expected a symbol rate", "1 to 50 MBd", 1e6, 50e6};
  p.units = &kRateUnits;
  p.plain_factor = 1e6;
  p.base_above = 1e5;
  return p;
}

Param decibels(const char* range, double lo, double hi) {
  Param p{Kind::Number, "expected dB", range, lo, hi};
  p.units = &kDecibelUnits;
  return p;
}

// SWE? and SCAN?: start, stop and step, all optional; the range itself is checked as --sweep's is.
std::vector<Param> spectrum_range() {
  // The null range text makes take_params() skip the check of each single value, and the infinite
  // bounds say the same; sweep_csv() judges the three together.
  const Param mhz = frequency("expected start, stop and step in MHz", nullptr, -kAny, kAny);
  return {mhz, mhz, mhz};
}

Param seconds() {
  Param p{Kind::Number, "expected seconds", "0 to 86400 s", 0, 86400};
  p.units = &kTimeUnits;
  return p;
}

// accept is asked only for a value within lo and hi, so it can turn the number into an int without
// a check of its own.
Param integer(const char* expected, const char* range, double lo, double hi, bool (*accept)(double) = nullptr) {
  Param p{Kind::Integer, expected, range, lo, hi};
  p.accept = accept;
  return p;
}

Param string(const char* expected) { return Param{Kind::String, expected}; }

Param setup_name() {
  Param p = string("expected a quoted name");
  // The range text must be set, because take_params() skips accept_text for a parameter without
  // one.
  p.range = "a name of 1 to 8 letters or digits";
  p.accept_text = [](const std::string& name) { return setup_file_name(name).has_value(); };
  return p;
}

bool writable(double addr) { return register_writable(static_cast<int>(addr)); }

// Handlers ----------------------------------------------------------------

Outcome identity(Session& s, const Args&) {
  std::string port = s.bench ? s.bench->port_name : "";
  // Commas separate the four fields of the answer, so one inside the port name would shift the
  // version; it becomes a slash.
  std::replace(port.begin(), port.end(), ',', '/');
  s.answer("DMT31K," + device_identity() + "," + port + "," + (s.bench ? s.bench->version : ""));
  return Outcome::Done;
}

Outcome next_error(Session& s, const Args&) {
  if (s.errors.empty()) {
    s.answer("0,\"No error\"");
  } else {
    s.answer(std::to_string(s.errors.front().first) + ",\"" + s.errors.front().second + "\"");
    s.errors.pop_front();
  }
  return Outcome::Done;
}

// FETC?: the reading's fields the instrument gives, in the reading table's
// order; NAN for an empty one.
Outcome fetch_all(Session& s, const Args&) {
  const auto r = current_reading();
  std::string out;
  for (const auto& f : reading::kFields) {
    // A null scpi keeps a field out of the answer. One with an empty scpi can still stand here,
    // though command_table() gives it no query of its own.
    if (!f.scpi || !f.in_fetch) continue;
    if (!out.empty()) out += ',';
    if (f.format == reading::Format::Text) out += (r.*f.text).empty() ? "NAN" : r.*f.text;
    else if (f.format == reading::Format::Flag) out += flag_text(r.*f.flag);
    else out += number_text(r.*f.number);
  }
  s.answer(out);
  return Outcome::Done;
}

// A field's one-value query (FETC:SNR?, ...), from the reading table.
Handler fetch_one(const reading::Field& f) {
  // The handler keeps a reference to the field and not a copy, so the field must outlive the
  // command table. command_table() therefore passes the entries of reading::kFields themselves.
  return [&f](Session& s, const Args&) {
    // A quantity the run does not have (the level without a calibration)
    // is a setting the run lacks, not a placeholder.
    if (!reading::shown(f)) {
      s.error(kSettingsConflict, "no level calibration: start the tool with --level-cal=FILE");
      return Outcome::Done;
    }
    s.answer(number_text(reading::value_of(current_reading(), f)));
    return Outcome::Done;
  };
}

Outcome lock_flags(Session& s, const Args&) {
  const auto r = current_reading();
  s.answer(flag_text(r.car) + "," + flag_text(r.prf) + "," + flag_text(r.fsync));
  return Outcome::Done;
}

// Queues no answer itself: it leaves a job in the session with the time window to watch. The
// length is rounded to the nearest microsecond, so 1.5 s ends 1500000 after the start.
Outcome summary(Session& s, const Args& a) {
  SummaryJob j;
  j.locked = current_reading().fsync == 1;
  j.summary.set_ber_after_decoder(err_src() == 2);  // the error counter's source, as the shadow holds it
  j.start_us = platform::now_us();
  j.end_us = j.start_us + static_cast<uint64_t>(a[0].number * 1e6 + 0.5);
  s.job = std::move(j);
  return Outcome::Done;
}

Outcome register_bytes(Session& s, const unsigned char* bytes) {
  std::string out;
  for (int i = 0; i < kRegisterCount; ++i) {
    if (i) out += ',';
    out += hex_byte(bytes[i]);
  }
  s.answer(out);
  return Outcome::Done;
}

Outcome read_one_register(Session& s, const Args& a) {
  int v = 0;
  const std::string why = read_register(static_cast<int>(a[0].number), &v);
  if (!why.empty()) return done_or(s, why);
  s.answer(hex_byte(v));
  return Outcome::Done;
}

Outcome shadow(Session& s, const Args&) {
  // Before the start-up has written the set-up, the shadow holds nothing of the chip's.
  if (!started_up()) {
    s.error(kSettingsConflict, "the start-up has not set the registers yet");
    return Outcome::Done;
  }
  unsigned char bytes[kRegisterCount + 8] = {};
  copy_shadow(bytes);
  return register_bytes(s, bytes);
}

Outcome dump(Session& s, const Args&) {
  unsigned char bytes[kRegisterCount + 8] = {};
  const std::string why = read_all_registers(bytes);
  if (!why.empty()) return done_or(s, why);
  return register_bytes(s, bytes);
}

Handler spectrum_of(bool blind) {
  return [blind](Session& s, const Args& a) {
    std::string range;
    // Builds the A:B:S text that sweep_csv() takes, in MHz: 950, 2150 and 1 MHz give
    // 950.000000:2150.000000:1.000000. Without parameters the text stays empty, which stands for
    // the whole band.
    for (std::size_t i = 0; i < a.size(); ++i) {
      char part[32];
      std::snprintf(part, sizeof part, "%s%.6f", i ? ":" : "", a[i].number / 1e6);
      range += part;
    }
    std::string why;
    const auto csv = sweep_csv(range, blind, &why);
    // No CSV means a refused range and so a data error; a CSV together with a reason means that
    // the measuring failed, which is an execution error.
    if (!csv) {
      s.error(kDataOutOfRange, why);
      return Outcome::Done;
    }
    if (!why.empty()) return done_or(s, why);  // every row failed: nothing measured
    s.answer(block(*csv));
    return Outcome::Done;
  };
}

Handler setup_file(bool save) {
  return [save](Session& s, const Args& a) {
    const std::string file = *setup_file_name(a[0].text);  // checked by its parameter
    return done_or(s, save ? save_setup(file) : load_setup(file));
  };
}

Outcome screen(Session& s, const Args&) {
  std::string why;
  const auto png = screen_png(&why);
  if (!png) return done_or(s, why);
  s.answer(block(*png));
  return Outcome::Done;
}

Outcome simulate(Session& s, const Args& a) {
  // A missing sim hook is taken as the sign of a real port; the threshold and level figures test
  // for it in the same way.
  if (!s.bench || !s.bench->sim) {
    s.error(kSettingsConflict, "not on a real port");
    return Outcome::Done;
  }
  std::string why;
  if (!s.bench->sim(a[0].text, &why)) s.error(kDataOutOfRange, why);
  return Outcome::Done;
}

Outcome nothing(Session&, const Args&) { return Outcome::Done; }

// READ...?: the boards' averages once every sample in their windows comes
// from a pass after the last setting.
enum Averaged : unsigned { kSnr = 1, kBer = 2, kOffset = 4 };

std::optional<Outcome> wait_for_averages(Session& s, unsigned which) {
  const AverageLengths n = average_lengths();
  // An average not asked for counts as full, so READ:BER? does not wait for the SNR window. With
  // lengths of 16, 8 and 1 passes, READ? needs that many samples of each, and the longest, 16,
  // sets the timeout.
  const bool full = (!(which & kSnr) || settle.snr >= n.snr) && (!(which & kBer) || settle.ber >= n.ber) &&
                    (!(which & kOffset) || settle.offset >= n.offset);
  const int longest = std::max({which & kSnr ? n.snr : 0, which & kBer ? n.ber : 0, which & kOffset ? n.offset : 0});
  return wait_or_fail(s, full, longest, "the averages did not fill with passes after the last setting (no lock?)");
}

Handler read_one(unsigned which, double measurement::Reading::*value) {
  return [which, value](Session& s, const Args&) {
    // This has to come before anything that acts or answers, because a Wait makes the whole
    // handler run again later.
    if (auto w = wait_for_averages(s, which)) return *w;
    s.answer(number_text(current_reading().*value));
    return Outcome::Done;
  };
}

Outcome all_errors(Session& s, const Args&) {
  std::string out;
  for (const auto& [code, text] : s.errors) {
    if (!out.empty()) out += ',';
    out += std::to_string(code) + ",\"" + text + "\"";
  }
  s.errors.clear();
  s.answer(out.empty() ? "0,\"No error\"" : out);
  return Outcome::Done;
}

// A register's value as an answer, optionally cleared by the reading.
template <typename T>
Handler read_register_of(T Session::*reg, bool clear) {
  // reg points to a member of Session, so one template serves the registers whatever their type.
  // With clear set, the register goes to 0 once its value is in the answer, as for *ESR?.
  return [reg, clear](Session& s, const Args&) {
    s.answer(std::to_string(s.*reg));
    if (clear) s.*reg = 0;
    return Outcome::Done;
  };
}

template <typename T>
Handler set_register_of(T Session::*reg, unsigned mask) {
  return [reg, mask](Session& s, const Args& a) {
    // Bits outside the mask are dropped without an error: *SRE 255 with the mask 0xBF stores 191.
    s.*reg = static_cast<T>(static_cast<unsigned>(a[0].number) & mask);
    return Outcome::Done;
  };
}

// *TST?: the bus lines as the diagnosis tests them, and the demodulator's
// identity byte; 0 when both pass, else 1 for the lines, 2 for the identity.
Outcome self_test(Session& s, const Args&) {
  // The failures add up as bits, so 3 says that both tests failed.
  int result = 0;
  if (!line_test_passes()) result |= 1;
  if (!identity_check_passes()) result |= 2;
  s.answer(std::to_string(result));
  return Outcome::Done;
}

Param byte_param() { return integer("expected a whole number", "0 to 255", 0, 255); }

// The figures of merit -----------------------------------------------------

const std::vector<Unit> kPpmUnits = {{"PPM", 1}};
const std::vector<Unit> kDbmUnits = {{"DBM", 1}};

Param choice(const char* expected, const char* range, const char* words) {
  Param p{Kind::Choice, expected, range};
  p.choices = words;
  return p;
}

// A figure's CSV as a block, or its error: -200 for what the module did.
Outcome figure_answer(Session& s, const std::optional<std::string>& csv, const std::string& why) {
  if (!csv) return done_or(s, why.empty() ? "the figure was not measured" : why);
  s.answer(block(*csv));
  return Outcome::Done;
}

// MEAS:THR? [<MHz>[,<MBd>]]: the channel is the simulated module's Es/N0,
// so a real port has none (a generator of its own is --threshold's).
Outcome threshold(Session& s, const Args& a) {
  if (!s.bench || !s.bench->sim) {
    s.error(kSettingsConflict, "no channel sets the Es/N0 on a real port");
    return Outcome::Done;
  }
  std::optional<double> mhz, baud;
  if (a.size() >= 1) mhz = a[0].number / 1e6;
  if (a.size() >= 2) baud = a[1].number;
  std::string why;
  const auto csv = threshold_csv(mhz, baud, s.bench->sim, s.bench->sim_esn0, &why);
  return figure_answer(s, csv, why);
}

// MEAS:LOCK? <n>[,RETune|RESet]
Outcome lock_stats(Session& s, const Args& a) {
  std::string why;
  // The number of a choice is its place in the list, so 1 is RESet; without the second parameter
  // the tries retune.
  const auto csv = lock_tries_csv(static_cast<int>(a[0].number), a.size() >= 2 && a[1].number == 1, &why);
  return figure_answer(s, csv, why);
}

// MEAS:CAPT? [<MHz>,<ppm>[,<offsets>,<errors>[,<tries>]]]: the --capture defaults for what is left out.
Outcome capture(Session& s, const Args& a) {
  merit_runs::CaptureGrid grid;
  // The row allows 0, 2, 4 or 5 parameters, so a size of at least 2 or 4 means that both values of
  // the pair are there.
  if (a.size() >= 2) grid.offset_mhz = a[0].number / 1e6, grid.ppm = a[1].number;
  if (a.size() >= 4) grid.offsets = static_cast<int>(a[2].number), grid.errors = static_cast<int>(a[3].number);
  if (a.size() >= 5) grid.tries = static_cast<int>(a[4].number);
  std::string why;
  const auto csv = capture_csv(grid, &why);
  return figure_answer(s, csv, why);
}

// MEAS:LEV? [<from dBm>,<to dBm>[,<step dB>]]: the --level-sweep defaults for
// what is left out and its checks of the range; the channel is the simulated
// carrier's level, as MEAS:THR?'s is its Es/N0.
struct LevelRange {
  double from = merit_runs::kLevelFromDbm, to = merit_runs::kLevelToDbm, step = merit_runs::kLevelStepDb;
};
LevelRange level_range(const Args& a) {
  LevelRange r;
  if (a.size() >= 2) r.from = a[0].number, r.to = a[1].number;
  if (a.size() >= 3) r.step = a[2].number;
  return r;
}
// The range as a whole, as --level-sweep checks it.
const char* level_range_refused(const Args& a) {
  // The limit counts intervals, and there is one more level than intervals: 99.9 dB in steps of
  // 0.1 is 999 intervals and passes, while 100 dB is 1000 and is refused. The 1e-9 absorbs the
  // rounding of the division. A typed step cannot be 0 here, because its own range begins at 0.1
  // and was checked before.
  const LevelRange r = level_range(a);
  if (r.from == r.to) return "from and to the same level";
  if (std::abs(r.to - r.from) / r.step > 999 + 1e-9) return "at most 1000 steps";
  return nullptr;
}

Outcome level_sweep(Session& s, const Args& a) {
  if (!s.bench || !s.bench->sim) {
    s.error(kSettingsConflict, "no channel sets the level on a real port");
    return Outcome::Done;
  }
  const LevelRange r = level_range(a);
  std::string why;
  const auto csv = level_cal_csv(r.from, r.to, r.step, s.bench->sim, s.bench->sim_level, &why);
  return figure_answer(s, csv, why);
}

std::vector<Param> level_params() {
  Param dbm{Kind::Number, "expected from and to in dBm and a step in dB", "-150 to 50 dBm", -150, 50};
  dbm.units = &kDbmUnits;
  Param step = decibels("a step of 0.1 to 50 dB", 0.1, 50);
  step.expected = dbm.expected;
  return {dbm, dbm, step};
}

std::vector<Param> capture_params() {
  Param offset = frequency("expected an offset in MHz", "an offset of 0 to 50 MHz", 0, 50e6);
  Param ppm{Kind::Number, "expected ppm", "an error of 0 to 30000 ppm", 0, 30000};
  ppm.units = &kPpmUnits;
  return {offset, ppm, integer("expected a whole number of offsets", "1 to 101 offsets", 1, 101),
          integer("expected a whole number of errors", "1 to 101 errors", 1, 101),
          integer("expected a whole number of tries", "1 to 1000 tries a cell", 1, 1000)};
}

// A row gives the pattern, whether it is a query, the parameters, the allowed counts of them, the
// access class and the handler. Two more may follow: changes_module, for a command outside the
// Setting class that alters the module, and check, which judges the values together. An empty list
// of counts means that all the parameters are required.
std::vector<Command> make_table() {
  using R = measurement::Reading;
  const std::vector<Param> none;
  return {
      {"*IDN", true, none, {}, Access::Identity, identity},
      {"*RST", false, none, {}, Access::Setting, [](Session& s, const Args&) { return done_or(s, reset_to_start_up()); }},
      {"*CLS", false, none, {}, Access::Now,
       [](Session& s, const Args&) {
         s.errors.clear();
         s.event_status = 0;
         s.questionable_event = 0;
         return Outcome::Done;
       }},
      // Commands run in order; a setting is complete once a pass shows it.
      {"*OPC", true, none, {}, Access::Complete,
       [](Session& s, const Args&) {
         // Access::Complete makes execute() hold this back until a pass has shown the last
         // setting, so the answer itself can be constant.
         s.answer("1");
         return Outcome::Done;
       }},
      {"*OPC", false, none, {}, Access::Complete,
       [](Session& s, const Args&) {
         s.event_status |= kOperationComplete;
         return Outcome::Done;
       }},
      {"*WAI", false, none, {}, Access::Complete, nothing},
      {"*ESE", false, {byte_param()}, {}, Access::Now, set_register_of(&Session::event_enable, 0xFF)},
      {"*ESE", true, none, {}, Access::Now, read_register_of(&Session::event_enable, false)},
      {"*ESR", true, none, {}, Access::Now, read_register_of(&Session::event_status, true)},
      // Bit 6 of the enable is not used: the summary cannot ask for itself.
      {"*SRE", false, {byte_param()}, {}, Access::Now, set_register_of(&Session::service_enable, 0xBF)},
      {"*SRE", true, none, {}, Access::Now, read_register_of(&Session::service_enable, false)},
      {"*STB", true, none, {}, Access::Now,
       [](Session& s, const Args&) {
         s.answer(std::to_string(s.status_byte()));
         return Outcome::Done;
       }},
      {"*TST", true, none, {}, Access::Bus, self_test},
      {"*OPT", true, none, {}, Access::Now,
       [](Session& s, const Args&) {
         s.answer("0");  // nothing optional is fitted
         return Outcome::Done;
       }},
      {"SYSTem:ERRor[:NEXT]", true, none, {}, Access::Now, next_error},
      {"SYSTem:ERRor:COUNt", true, none, {}, Access::Now,
       [](Session& s, const Args&) {
         s.answer(std::to_string(s.errors.size()));
         return Outcome::Done;
       }},
      {"SYSTem:ERRor:ALL", true, none, {}, Access::Now, all_errors},
      {"SYSTem:VERSion", true, none, {}, Access::Now,
       [](Session& s, const Args&) {
         s.answer("1999.0");
         return Outcome::Done;
       }},
      {"STATus:PRESet", false, none, {}, Access::Now,
       [](Session& s, const Args&) {
         s.questionable_enable = 0;
         return Outcome::Done;
       }},
      {"STATus:QUEStionable[:EVENt]", true, none, {}, Access::Now,
       read_register_of(&Session::questionable_event, true)},
      {"STATus:QUEStionable:CONDition", true, none, {}, Access::Settled,
       [](Session& s, const Args&) {
         s.answer(std::to_string(questionable_condition()));
         return Outcome::Done;
       }},
      {"STATus:QUEStionable:ENABle", false, {integer("expected a whole number", "0 to 32767", 0, 32767)}, {},
       Access::Now, set_register_of(&Session::questionable_enable, 0x7FFF)},
      {"STATus:QUEStionable:ENABle", true, none, {}, Access::Now,
       read_register_of(&Session::questionable_enable, false)},
      {"STATus:QUEStionable:MARGin:THReshold", false, {decibels("-20 to 40 dB", -20, 40)}, {}, Access::Now,
       [](Session&, const Args& a) {
         g_margin_threshold_db = a[0].number;
         return Outcome::Done;
       }},
      {"STATus:QUEStionable:MARGin:THReshold", true, none, {}, Access::Now,
       [](Session& s, const Args&) {
         s.answer(number_text(g_margin_threshold_db));
         return Outcome::Done;
       }},
      {"FREQuency", false, {frequency("expected a frequency", "950 to 2150 MHz", 950e6, 2150e6)}, {}, Access::Setting,
       [](Session& s, const Args& a) { return done_or(s, tune_mhz(a[0].number / 1e6)); }},
      {"FREQuency", true, none, {}, Access::Now,
       [](Session& s, const Args&) {
         // Before the start-up tunes, the synthesizer holds nothing of the run's.
         if (!start_up_tuned()) {
           s.error(kSettingsConflict, "the start-up has not tuned yet");
           return Outcome::Done;
         }
         s.answer(number_text(current_rx_mhz()));
         return Outcome::Done;
       }},
      {"SRATe", false, {symbol_rate()}, {}, Access::Setting,
       [](Session& s, const Args& a) { return done_or(s, set_symbol_rate(a[0].number)); }},
      {"SRATe", true, none, {}, Access::Now,
       [](Session& s, const Args&) {
         s.answer(number_text(current_symbol_rate_baud() / 1e6));
         return Outcome::Done;
       }},
      {"FETCh", true, none, {}, Access::Settled, fetch_all},
      {"STATus:LOCK", true, none, {}, Access::Settled, lock_flags},
      {"READ:SUMMary", true, {seconds()}, {}, Access::Settled, summary},
      {"READ", true, none, {}, Access::Settled,
       [](Session& s, const Args& a) {
         if (auto w = wait_for_averages(s, kSnr | kBer | kOffset)) return *w;
         return fetch_all(s, a);
       }},
      {"READ:SNR", true, none, {}, Access::Settled, read_one(kSnr, &R::snr_db)},
      {"READ:BER", true, none, {}, Access::Settled, read_one(kBer, &R::ber)},
      {"READ:OFFSet", true, none, {}, Access::Settled, read_one(kOffset, &R::offset_mhz)},
      {"REGister",
       false,
       {integer("expected an address and a value", "a writable register 0x01..0x34 and a byte", 0, kRegisterCount - 1,
                writable),
        integer("expected an address and a value", "a writable register 0x01..0x34 and a byte", 0, 255)},
       {},
       Access::Setting,
       [](Session& s, const Args& a) {
         return done_or(s, write_register(static_cast<int>(a[0].number), static_cast<int>(a[1].number)));
       }},
      {"REGister", true, {integer("expected an address", "register 0x00..0x34", 0, kRegisterCount - 1)}, {}, Access::Bus,
       read_one_register},
      {"REGister:SHADow", true, none, {}, Access::Now, shadow},
      {"REGister:DUMP", true, none, {}, Access::Bus, dump},
      {"SWEep",
       true,
       spectrum_range(),
       {0, 3},
       Access::Setting,
       spectrum_of(false)},
      {"SCAN",
       true,
       spectrum_range(),
       {0, 3},
       Access::Setting,
       spectrum_of(true)},
      // The figures of merit: each runs whole, as a sweep does, and puts the module back.
      {"MEASure:THReshold", true,
       {frequency("expected a frequency and a symbol rate", "950 to 2150 MHz", 950e6, 2150e6), symbol_rate()},
       {0, 1, 2}, Access::Setting, threshold},
      {"MEASure:LOCK", true,
       {integer("expected a number of tries", "1 to 100000 tries", 1, 100000),
        choice("expected RETUNE or RESET", "RETUNE or RESET", "RETune|RESet")},
       {1, 2}, Access::Setting, lock_stats},
      {"MEASure:CAPTure", true, capture_params(), {0, 2, 4, 5}, Access::Setting, capture},
      {"MEASure:LEVel", true, level_params(), {0, 2, 3}, Access::Setting, level_sweep, false, level_range_refused},
      {"CONFigure:SAVE", false, {setup_name()}, {}, Access::Setting, setup_file(true)},
      {"CONFigure:LOAD", false, {setup_name()}, {}, Access::Setting, setup_file(false)},
      {"CONFigure:CATalog", true, none, {}, Access::Now,
       [](Session& s, const Args&) {
         s.answer(setup_catalogue());
         return Outcome::Done;
       }},
      {"HCOPy:DATA", true, none, {}, Access::Now, screen},
      {"SIMulate", false, {string("expected a quoted sim change")}, {}, Access::Bus, simulate, true},
  };
}

// The pattern's forms: each bracketed level present or left out.
void expand(std::string_view pattern, std::string prefix, std::vector<std::string>* out) {
  // Handles the first bracket and leaves the rest to the recursion: SYSTem:ERRor[:NEXT] gives
  // SYSTem:ERRor and SYSTem:ERRor:NEXT, and two brackets would give four forms. An opening bracket
  // needs its closing one, and brackets cannot be nested, because the first closing one found is
  // taken as the end.
  const auto open = pattern.find('[');
  if (open == std::string_view::npos) {
    out->push_back(prefix + std::string(pattern));
    return;
  }
  const auto close = pattern.find(']', open);
  const std::string before(pattern.substr(0, open));
  const std::string inside(pattern.substr(open + 1, close - open - 1));
  const std::string_view after = pattern.substr(close + 1);
  expand(after, prefix + before, out);
  expand(after, prefix + before + inside, out);
}

}  // namespace

void Session::answer(const std::string& text) {
  // Several answers waiting together are joined by semicolons, so 1 and 0 read as 1;0.
  if (!answers.empty()) answers += ';';
  answers += text;
}

uint8_t Session::status_byte() const {
  // Worked out anew at each call from the queues and registers, so there is no stored byte to keep
  // in step. The summary bit comes last because it depends on the bits above it, and it is masked
  // out of the enable so that it cannot raise itself.
  uint8_t b = 0;
  if (!errors.empty()) b |= kErrorQueueBit;
  if (questionable_event & questionable_enable) b |= kQuestionableBit;
  if (unread > 0 || !answers.empty()) b |= kMessageBit;
  if (event_status & event_enable) b |= kEventBit;
  if (b & service_enable & ~kSummaryBit) b |= kSummaryBit;
  return b;
}

double margin_threshold_db() { return g_margin_threshold_db; }

uint16_t questionable_condition() {
  const auto r = current_reading();
  uint16_t c = 0;
  // Tested against 1 and not against 0, so a flag that is still unknown counts as lost as well.
  if (r.fsync != 1) c |= kFrameLockLost;
  if (r.car != 1) c |= kCarrierLost;
  if (device_failure()) c |= kDeviceFailure;
  if (r.margin_db < g_margin_threshold_db) c |= kMarginLow;  // false while the margin is unknown (NaN)
  return c;
}

void Session::error(int code, const std::string& detail) {
  // The hundreds of the code choose the event bit: -222 lies between -200 and -300 and sets the
  // execution error bit. A code outside -100 to -499 sets none but is still queued.
  if (code <= -100 && code > -200) event_status |= kCommandErrorBit;
  else if (code <= -200 && code > -300) event_status |= kExecutionErrorBit;
  else if (code <= -300 && code > -400) event_status |= kDeviceError;
  else if (code <= -400 && code > -500) event_status |= kQueryError;
  std::string text = code_text(code);
  if (!detail.empty()) text += ";" + detail;
  // A full queue keeps its oldest entries: only the newest one is overwritten with the overflow
  // code, so the errors that came first can still be read.
  if (errors.size() < kErrorQueueDepth) {
    errors.push_back({code, text});
  } else {
    errors.back() = {kQueueOverflow, code_text(kQueueOverflow)};
  }
}

void setting_taken() {
  settle = Settle{};
  // A pass begun before the setting may have read the old state, so it must not count. With 7
  // passes begun, need becomes 8, and settled() is false until passes() reaches 8.
  settle.need = reading::passes_begun() + 1;
}

void pass_ended(const measurement::Reading& r) {
  // Passes that end too early add nothing. After that has() adds 0 or 1, so a pass without a value
  // for one quantity does not help to fill that average, and the three counts can differ.
  if (!settled()) return;
  settle.snr += measurement::has(r.snr_db);
  settle.ber += measurement::has(r.ber);
  settle.offset += measurement::has(r.offset_mhz);
}

double settle_floor_s() {
  const char* text = std::getenv("DMT_TEST_SETTLE_FLOOR_S");
  if (!text) return kSettleFloorS;
  char* end = nullptr;
  // The environment can only shorten the floor: the text must be a number from end to end, above 0
  // and not above kSettleFloorS. Anything else, NaN included, gives the default.
  const double s = std::strtod(text, &end);
  return end != text && *end == '\0' && s > 0 && s <= kSettleFloorS ? s : kSettleFloorS;
}

uint64_t settle_timeout_us(int passes) {
  // Twice the passes' counting periods (and a little for the rest of each
  // pass), and never under the floor.
  const double pass_s = counting_period_ms() / 1e3 + 0.02;
  // With a counting period of 100 ms a pass is taken as 0.12 s, so 10 passes allow 2.4 s, unless
  // the floor is higher.
  return static_cast<uint64_t>(std::max(settle_floor_s(), 2 * passes * pass_s) * 1e6);
}

const std::vector<Command>& command_table() {
  // Built once, at the first call, and constant afterwards, so the row pointers that
  // find_command() hands out stay valid.
  static const std::vector<Command> table = [] {
    auto t = make_table();
    // The one-value queries of the reading's fields.
    for (const auto& f : reading::kFields)
      if (f.scpi && *f.scpi) t.push_back({f.scpi, true, {}, {}, Access::Settled, fetch_one(f)});
    return t;
  }();
  return table;
}

bool pattern_matches(std::string_view header, std::string_view pattern) {
  std::vector<std::string> forms;
  expand(pattern, "", &forms);
  for (const auto& f : forms)
    if (header_matches(header, f)) return true;
  return false;
}

const Command* find_command(std::string_view header, bool query) {
  // The first matching row wins, and the rows of make_table() come before those of the reading's
  // fields. A query and a setting with the same header are separate rows, told apart by the query
  // flag.
  for (const Command& row : command_table())
    if (row.query == query && pattern_matches(header, row.pattern)) return &row;
  return nullptr;
}

bool take_params(const Command& row, const Parsed& p, Session& s, Args* args) {
  const std::size_t n = p.params.size();
  // Too many is told apart from a wrong number: with counts of 0, 2, 4 and 5, six parameters are
  // not allowed, while three are a syntax error.
  const std::size_t most = row.counts.empty() ? row.params.size() : *std::max_element(row.counts.begin(), row.counts.end());
  if (n > most) {
    s.error(kParameterNotAllowed, most == 0 ? "takes no parameters" : "takes at most " + std::to_string(most));
    return false;
  }
  const bool count_ok = row.counts.empty() ? n == row.params.size()
                                           : std::find(row.counts.begin(), row.counts.end(), n) != row.counts.end();
  if (!count_ok) {
    s.error(kSyntaxError, "wrong number of parameters");
    return false;
  }
  // Every value read first, then the ranges: a value that is not a number
  // is a syntax error even beside one out of range.
  args->assign(n, Value{});
  for (std::size_t i = 0; i < n; ++i) {
    const Param& k = row.params[i];
    Value& v = (*args)[i];
    bool ok = false;
    switch (k.kind) {
      case Kind::Number: {
        // units is dereferenced here, so a parameter of kind Number must have its unit list set,
        // as those in the table do.
        const auto x = parse_number(p.params[i], *k.units, k.plain_factor, k.base_above);
        if ((ok = x.has_value())) v.number = *x;
        break;
      }
      case Kind::Integer: {
        const auto x = parse_integer(p.params[i]);
        if ((ok = x.has_value())) v.number = static_cast<double>(*x);
        break;
      }
      case Kind::String: {
        const auto x = parse_string(p.params[i]);
        if ((ok = x.has_value())) v.text = *x;
        break;
      }
      case Kind::Choice: {
        const std::string& word = p.params[i];
        // Letters alone make a word; whether it is one of the choices is left to the range check
        // below, which has its own error.
        ok = !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) {
          return std::isalpha(static_cast<unsigned char>(ch)) != 0;
        });
        for (char ch : word) v.text += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        break;
      }
    }
    if (!ok) {
      s.error(kSyntaxError, k.expected);
      return false;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Param& k = row.params[i];
    if (!k.range) continue;
    if (k.kind == Kind::Choice) {
      const auto index = choice_index(k.choices, (*args)[i].text);
      if (!index) {
        s.error(kDataOutOfRange, k.range);
        return false;
      }
      (*args)[i].number = static_cast<double>(*index);
      continue;
    }
    const double x = (*args)[i].number;
    const bool refused = k.kind == Kind::String ? k.accept_text && !k.accept_text((*args)[i].text)
                                                : x < k.lo || x > k.hi || (k.accept && !k.accept(x));
    if (refused) {
      s.error(kDataOutOfRange, k.range);
      return false;
    }
  }
  // Runs only after the values have passed one by one, so a check of the whole may rely on their
  // ranges.
  if (row.check) {
    if (const char* why = row.check(*args)) {
      s.error(kDataOutOfRange, why);
      return false;
    }
  }
  return true;
}

Outcome execute(Session& s, const std::string& text) {
  Parsed p;
  if (!parse_command(text, &p)) {
    s.error(kSyntaxError, "bad header");
    return Outcome::Done;
  }
  const Command* row = find_command(p.header, p.query);
  if (!row) {
    s.error(kUndefinedHeader, p.header);
    return Outcome::Done;
  }
  Args args;
  // Up to here a correct command leaves the session unchanged, so the same text can go through
  // again after a Wait. A wrong one ends with its error at once, even while the bus is busy.
  if (!take_params(*row, p, s, &args)) return Outcome::Done;
  const auto bus_free = [&] { return !s.bench || !s.bench->bus_free || s.bench->bus_free(); };
  switch (row->access) {
    case Access::Now: break;
    case Access::Identity:
      if (!identity_read()) return Outcome::Wait;  // the identity byte is read by the diagnosis
      break;
    case Access::Bus:
      if (!platform::at_rest() || !bus_free()) return Outcome::Wait;
      break;
    case Access::Setting:
      if (!platform::at_rest()) return Outcome::Wait;
      if (!started_up()) return Outcome::Wait;  // the diagnosis is still running
      // An open form or sub-menu is an error and not a reason to wait, since it may stay open for
      // any length of time.
      if (!front_panel_free()) {
        s.error(kSettingsConflict, "the front panel is in use");
        return Outcome::Done;
      }
      if (!bus_free()) return Outcome::Wait;
      break;
    case Access::Complete:
      // No deadline is set while the start-up runs; the limit in wait_or_fail() begins with the
      // wait for a pass.
      if (!started_up()) return Outcome::Wait;
      [[fallthrough]];
    case Access::Settled:
      // A device failure lets the command through without a new pass, so the client gets the
      // reading as it stands and not a timeout.
      if (auto w = wait_or_fail(s, settled() || device_failure(), 1, "no monitoring pass since the last setting")) {
        // This return skips the resetting below, so a wait that ended in an error is cleared here;
        // otherwise the next command would inherit its start time.
        if (*w == Outcome::Done) s.waiting_since_us = 0, s.wake_us = UINT64_MAX;
        return *w;
      }
      break;
  }
  const Outcome o = row->run(s, args);
  // The start of the wait and the deadline are kept, so a READ that waits for its averages goes on
  // counting from its first try.
  if (o == Outcome::Wait) return o;
  s.waiting_since_us = 0;
  s.wake_us = UINT64_MAX;
  // Counts as a setting even when the handler reported an error, since the module may have been
  // changed by then. Sweeps and figures are queries of the Setting class and come here too.
  if (row->access == Access::Setting || row->changes_module) setting_taken();
  return o;
}

}  // namespace instrument
