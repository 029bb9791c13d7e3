/*
 * Supplies the built-in carrier list and parses a user's list from text. parse_carriers() cuts the
 * text at semicolons, splits an item into fields at colons and checks them in order, stopping at
 * the first bad one with a message that names the item. Carriers gather in a local list that
 * replaces the caller's only once the whole text has parsed.
 */
#include "sim/slave.h"

#include "platform/files/quote.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace sim {

std::vector<Transponder> default_transponders() {
  // The level is left out and stays NaN, so level_db() falls back on the Es/N0.
  return {
      {1000.2, 27.5, 3, 4, 11.0},
      {1500.3, 21.096, 3, 4, 9.0},
      {1750.0, 5.0, 1, 2, 4.0},
      {2000.1, 21.096, 7, 8, 13.0},
  };
}

namespace {

// Returns false so that a caller can report and leave in one statement; a null error drops the
// text.
bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool parse_number(std::string_view s, double& v) {
  if (s.empty()) return false;
  // from_chars does not take a leading '+'; allow it for the SNR field.
  if (s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole field must be used up, so "27.5x" fails. from_chars also accepts "inf" and "nan",
  // which isfinite() turns away; a NaN level would otherwise read as not given.
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v);
}

bool parse_rate(std::string_view s, int& num, int& den) {
  constexpr std::array<std::pair<int, int>, 5> rates{{{1, 2}, {2, 3}, {3, 4}, {5, 6}, {7, 8}}};
  for (auto [n, d] : rates) {
    // The text must match exactly: "2/4" or "3 / 4" is refused.
    if (s == std::to_string(n) + "/" + std::to_string(d)) {
      num = n;
      den = d;
      return true;
    }
  }
  return false;
}

// Keeps empty parts, so "a::b" gives three and an empty string one. The parts are views into the
// caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

bool parse_carriers(const std::string& text, std::vector<Transponder>& out, std::string* error) {
  std::vector<Transponder> list;
  std::string_view rest = text;
  if (rest.empty()) return fail(error, "no carrier given (F:SR:CR:SNR[:LEVEL][;...])");
  int index = 0;
  while (true) {
    ++index;
    auto semi = rest.find(';');
    std::string_view item = rest.substr(0, semi);
    const std::string where = "carrier " + std::to_string(index) + " \"" + platform::quote_token(item) + "\": ";
    const auto field = split(item, ':');
    // An empty item between two semicolons splits into a single field and is refused here.
    if (field.size() != 4 && field.size() != 5) return fail(error, where + "expected F:SR:CR:SNR[:LEVEL]");
    Transponder t{};
    // The band the tuner covers and the rates the demodulator takes: a
    // carrier outside them could never be received.
    if (!parse_number(field[0], t.mhz) || !(t.mhz >= 950 && t.mhz <= 2150))
      return fail(error, where + "bad frequency (MHz, 950 to 2150)");
    if (!parse_number(field[1], t.msps) || !(t.msps >= 1 && t.msps <= 50))
      return fail(error, where + "bad symbol rate (MS/s, 1 to 50)");
    if (!parse_rate(field[2], t.cr_num, t.cr_den))
      return fail(error, where + "bad code rate (1/2, 2/3, 3/4, 5/6 or 7/8)");
    if (!parse_number(field[3], t.esn0_db)) return fail(error, where + "bad Es/N0 (dB)");
    // With four fields t.level keeps its NaN default.
    if (field.size() == 5 && !parse_number(field[4], t.level))
      return fail(error, where + "bad level (dB above the floor)");
    list.push_back(t);
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
    if (rest.empty()) break;  // a trailing ';' is harmless
  }
  out = std::move(list);
  return true;
}

}  // namespace sim
