// The instrument language: SCPI-style program messages as lab software sends
// them over a raw socket. A line holds commands separated by ";"; a command
// is a header (long or short form, any letter case, ":" between the levels,
// "?" for a query) and its parameters separated by ",". This module only
// reads the text; instrument/server.* carries the commands out.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace instrument {

// The error codes a client can read back with SYST:ERR?.
enum Code {
  kNoError = 0,
  kCommandError = -100,
  kSyntaxError = -102,
  kParameterNotAllowed = -108,
  kUndefinedHeader = -113,
  kExecutionError = -200,
  kSettingsConflict = -221,
  kDataOutOfRange = -222,
  kQueueOverflow = -350,
};
const char* code_text(int code);  // "Command error", ...

// A line's bytes are text: printable ASCII, tab, or valid UTF-8.
bool is_text(std::string_view line);

// The commands of one line, split at the ";" that are not inside a quoted
// string (empty ones left out); false when a quote is never closed.
bool split_commands(std::string_view line, std::vector<std::string>* commands);

struct Parsed {
  std::string header;               // upper case, without a leading ":"
  bool query = false;               // ended with "?"
  std::vector<std::string> params;  // trimmed, quotes kept
};
// false: the header is not made of letters, digits, "*" and ":".
bool parse_command(std::string_view text, Parsed* out);

// Whether header (upper case) names pattern, a header written as in a manual
// ("FREQuency", "SYSTem:ERRor", "FETCh:SNR"): each level in its short form
// (the capitals) or its long form.
bool header_matches(std::string_view header, std::string_view pattern);

// A number with an optional unit, the value returned in the base unit
// (Hz, Bd, s). units: the suffixes accepted and their factors. A plain
// number is taken in plain_factor (MHz for frequencies) unless it is at or
// above base_above, then in the base unit (21.096E6 is 21.096 MBd).
struct Unit {
  const char* name;  // upper case
  double factor;
};
std::optional<double> parse_number(std::string_view text, const std::vector<Unit>& units, double plain_factor,
                                   double base_above);
// A whole number: decimal, 0x.. or SCPI's #H.. hex.
std::optional<long> parse_integer(std::string_view text);
// A quoted string parameter ("..." or '...', a doubled quote inside).
std::optional<std::string> parse_string(std::string_view text);

// A definite-length block: #<digits of the length><length><bytes>.
std::string block(std::string_view bytes);

}  // namespace instrument
