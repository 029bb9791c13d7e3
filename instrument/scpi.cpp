/*
 * Turns the text of one line into commands, and their parameters into values, without keeping any
 * state between calls. The server calls is_text first, then split_commands, and hands on the
 * pieces one at a time. parse_command cuts such a piece into an upper-case header and raw
 * parameters, which header_matches and the parse_number, parse_integer and parse_string readers
 * can then interpret. Bad input is reported by false or nullopt, never by an exception of its own.
 * parse_command does not look for an unclosed quote, so it relies on split_commands having refused
 * one.
 */
#include "instrument/scpi.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace instrument {
namespace {

// The result is a view into the caller's text and lives no longer than that. Removing '\r' lets
// lines ending in CRLF work, since the server cuts them at '\n' alone.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string upper(std::string_view s) {
  std::string out(s);
  // The cast matters for UTF-8 bytes: toupper is undefined for a negative char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// One level of a header against one level of a pattern.
bool level_matches(std::string_view got, std::string_view pattern) {
  // Everything but lower-case letters is kept, so "FREQuency" gives "FREQ" and a "*" or digit
  // stays in both forms. Nothing in between matches: "FREQU" is refused. got must already be upper
  // case.
  std::string short_form;
  for (char c : pattern)
    if (!std::islower(static_cast<unsigned char>(c))) short_form += c;
  return got == short_form || got == upper(pattern);
}

}  // namespace

// The texts are literals, so the pointer stays valid and is not to be freed. A code without a case
// gets the plain "Error".
const char* code_text(int code) {
  switch (code) {
    case kNoError: return "No error";
    case kCommandError: return "Command error";
    case kSyntaxError: return "Syntax error";
    case kParameterNotAllowed: return "Parameter not allowed";
    case kUndefinedHeader: return "Undefined header";
    case kExecutionError: return "Execution error";
    case kSettingsConflict: return "Settings conflict";
    case kDataOutOfRange: return "Data out of range";
    case kQueueOverflow: return "Queue overflow";
    default: return "Error";
  }
}

bool is_text(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) return false;
      ++i;
      continue;
    }
    // more is the number of continuation bytes and cp starts with the lead byte's payload bits. A
    // stray continuation byte (0x80 to 0xBF) fits none of the three patterns and is refused.
    int more = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) more = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) more = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) more = 3, cp = c & 0x07;
    else return false;
    // A sequence cut off by the end of the line is refused here, before the loop could read past
    // it.
    if (i + static_cast<std::size_t>(more) >= line.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto n = static_cast<unsigned char>(line[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // For example, C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

bool split_commands(std::string_view line, std::vector<std::string>* commands) {
  commands->clear();
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    // One step past the end acts as a ";", so the last command is stored by the same branch as the
    // others.
    const char c = i < line.size() ? line[i] : ';';
    if (quote) {
      if (i == line.size()) return false;
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      const std::string_view part = trim(line.substr(start, i - start));
      if (!part.empty()) commands->emplace_back(part);
      start = i + 1;
    }
  }
  return true;
}

bool parse_command(std::string_view text, Parsed* out) {
  text = trim(text);
  std::size_t end = 0;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
  std::string_view header = text.substr(0, end);
  // Filled aside, so *out stays untouched when the command is refused.
  Parsed p;
  if (!header.empty() && header.back() == '?') {
    p.query = true;
    header.remove_suffix(1);
  }
  if (!header.empty() && header.front() == ':') header.remove_prefix(1);
  if (header.empty()) return false;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const char c = header[i];
    // "*" may only come first, and ":" needs a character other than ":" before it and something
    // after it: "A::B" and "A:" fail.
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || (c == '*' && i == 0) ||
                    (c == ':' && i > 0 && i + 1 < header.size() && header[i - 1] != ':');
    if (!ok) return false;
  }
  p.header = upper(header);
  const std::string_view rest = trim(text.substr(end));
  if (!rest.empty()) {
    char quote = 0;
    std::size_t start = 0;
    // The end counts as a comma here too, so "1," and "1,,2" each yield an empty parameter and are
    // refused.
    for (std::size_t i = 0; i <= rest.size(); ++i) {
      const char c = i < rest.size() ? rest[i] : ',';
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') quote = c;
      else if (c == ',') {
        const std::string_view param = trim(rest.substr(start, i - start));
        if (param.empty()) return false;
        p.params.emplace_back(param);
        start = i + 1;
      }
    }
  }
  *out = std::move(p);
  return true;
}

bool header_matches(std::string_view header, std::string_view pattern) {
  while (true) {
    const auto hc = header.find(':');
    const auto pc = pattern.find(':');
    if (!level_matches(header.substr(0, hc), pattern.substr(0, pc))) return false;
    // Equal only when both ran out of levels together; "SYST" does not match "SYSTem:ERRor".
    if (hc == std::string_view::npos || pc == std::string_view::npos) return hc == pc;
    header.remove_prefix(hc + 1);
    pattern.remove_prefix(pc + 1);
  }
}

std::optional<double> parse_number(std::string_view text, const std::vector<Unit>& units, double plain_factor,
                                   double base_above) {
  text = trim(text);
  std::size_t n = 0;
  // Moves n past a run of digits and returns how many there were.
  auto digits = [&] {
    const std::size_t from = n;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
    return n - from;
  };
  if (n < text.size() && (text[n] == '+' || text[n] == '-')) ++n;
  std::size_t mantissa = digits();
  if (n < text.size() && text[n] == '.') {
    ++n;
    mantissa += digits();
  }
  // ".5" and "5." pass, while "." or a sign alone does not.
  if (mantissa == 0) return std::nullopt;
  if (n < text.size() && (text[n] == 'e' || text[n] == 'E')) {
    // "E" may also begin a unit; it is an exponent only when digits follow.
    std::size_t save = n++;
    if (n < text.size() && (text[n] == '+' || text[n] == '-')) ++n;
    if (digits() == 0) n = save;
  }
  const std::string number(text.substr(0, n));
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(number.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  const std::string unit = upper(trim(text.substr(n)));
  // With plain_factor 1e6 and base_above 1e5, "21.096" becomes 21096000 and "21.096E6" stays as it
  // is. The magnitude is compared, so a sign makes no difference.
  if (unit.empty()) return std::abs(v) >= base_above ? v : v * plain_factor;
  for (const Unit& u : units)
    if (unit == u.name) return v * u.factor;
  return std::nullopt;
}

std::optional<long> parse_integer(std::string_view text) {
  text = trim(text);
  int base = 10;
  // A bare "#H" is too short for this branch and then fails the decimal digit check.
  if (text.size() > 2 && text[0] == '#' && (text[1] == 'H' || text[1] == 'h')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Counted after the prefix: twelve hex digits are 48 bits, well within a 64-bit long. Signs are
  // refused by the digit check below.
  if (text.empty() || text.size() > 12) return std::nullopt;
  for (char c : text)
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
      return std::nullopt;
  return std::strtol(std::string(text).c_str(), nullptr, base);
}

std::optional<std::string> parse_string(std::string_view text) {
  text = trim(text);
  if (text.size() < 2 || (text.front() != '"' && text.front() != '\'') || text.back() != text.front())
    return std::nullopt;
  const char q = text.front();
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == q) {
      // The bound keeps the closing quote from serving as the second of a pair: "a""b" in double
      // quotes gives a"b, but "a"" is refused.
      if (i + 2 < text.size() && text[i + 1] == q) {
        out += q;
        ++i;
        continue;
      }
      return std::nullopt;  // a lone quote inside
    }
    out += text[i];
  }
  return out;
}

std::string block(std::string_view bytes) {
  // 1234 bytes are preceded by "#41234", and an empty block is "#10".
  const std::string len = std::to_string(bytes.size());
  std::string out = "#" + std::to_string(len.size()) + len;
  out.append(bytes);
  return out;
}

}  // namespace instrument
