/*
 * Converts AGC1 readings to an input level and builds the calibration that makes this possible. A
 * sweep's steps pass through choose_points, which marks the usable stretch, and level_cal_csv,
 * which writes the marked ones in the format that parse reads back. A parsed calibration is sorted
 * by AGC1 for the interpolating lookup. The run holds one optional calibration, shared through
 * active(); until use_level_cal sets it, input_level_dbm gives NaN.
 */
#include "merit/level.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace merit {
namespace {

constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kMaxPoints = 10000;
// parse rejects readings outside these ends, and choose_points measures its end margin from the
// same two values.
constexpr double kLowestAgc1 = -128, kHighestAgc1 = 127;  // AGC1I, signed 8 bits
constexpr double kLowestDbm = -150, kHighestDbm = 50;

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The whole cell must be one finite number: text left after it, as in "12x", fails, and *out is
// then untouched.
bool read_number(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

std::optional<LevelCal>& active() {
  static std::optional<LevelCal> cal;
  return cal;
}

}  // namespace

bool LevelCal::parse(const std::string& text, const std::string& file, LevelCal* out, std::string* error) {
  std::istringstream in(text);
  std::vector<LevelPoint> points;
  int line_no = 0;
  // The directions of the two columns, 0 until the second point sets them; each later point must
  // keep both.
  int level_way = 0, agc_way = 0;
  auto fail = [&](const std::string& why) {
    *error = file + ":" + std::to_string(std::max(line_no, 1)) + ": " + why;
    return false;
  };
  bool header = false;
  for (std::string line; std::getline(in, line);) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!header) {
      if (trim(line) != kLevelCalHeader)
        return fail(std::string("expected the header ") + kLevelCalHeader + ", found \"" + line.substr(0, 40) + "\"");
      header = true;
      continue;
    }
    // Blank lines are skipped but already counted, so error messages still name the true line of
    // the file.
    if (trim(line).empty()) continue;
    std::vector<std::string> cells;
    // A trailing comma leaves one more, empty cell: "19.2,-60.0," counts as 3 values and is
    // refused.
    for (std::size_t at = 0;;) {
      const std::size_t comma = line.find(',', at);
      cells.push_back(trim(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    if (cells.size() != 2)
      return fail("expected 2 values (agc1,level_dbm), found " + std::to_string(cells.size()));
    LevelPoint p;
    if (!read_number(cells[0], &p.agc1)) return fail("agc1 \"" + cells[0].substr(0, 24) + "\" is not a number");
    if (!read_number(cells[1], &p.level_dbm))
      return fail("level_dbm \"" + cells[1].substr(0, 24) + "\" is not a number");
    if (p.agc1 < kLowestAgc1 || p.agc1 > kHighestAgc1)
      return fail("agc1 " + number_text(p.agc1) + " outside -128 to 127");
    if (p.level_dbm < kLowestDbm || p.level_dbm > kHighestDbm)
      return fail("level_dbm " + number_text(p.level_dbm) + " outside -150 to 50 dBm");
    // Comparing with the previous point alone is enough: while each step keeps its direction, no
    // value can come back later in the file.
    if (!points.empty()) {
      const LevelPoint& q = points.back();
      const int dl = sign(p.level_dbm - q.level_dbm), da = sign(p.agc1 - q.agc1);
      if (dl == 0) return fail("level_dbm " + number_text(p.level_dbm) + " twice: not monotonic");
      if (da == 0) return fail("agc1 " + number_text(p.agc1) + " twice: not monotonic (one reading, two levels)");
      if (level_way == 0) level_way = dl, agc_way = da;
      if (dl != level_way)
        return fail("level_dbm " + number_text(p.level_dbm) + " after " + number_text(q.level_dbm) +
                    ": not monotonic (the levels " + (level_way > 0 ? "rose" : "fell") + " before)");
      if (da != agc_way)
        return fail("agc1 " + number_text(p.agc1) + " after " + number_text(q.agc1) + ": not monotonic (agc1 " +
                    (agc_way > 0 ? "rose" : "fell") + " before)");
    }
    if (points.size() == kMaxPoints) return fail("more than " + std::to_string(kMaxPoints) + " points");
    points.push_back(p);
  }
  if (!header) return fail(std::string("empty: expected the header ") + kLevelCalHeader);
  if (points.size() < 2) return fail("too few points: " + std::to_string(points.size()) + " (at least 2)");
  // The file may run either way, but the lookup's binary search needs AGC1 ascending. No two
  // points share an AGC1 by now, so the interpolation never divides by 0.
  std::sort(points.begin(), points.end(), [](const LevelPoint& a, const LevelPoint& b) { return a.agc1 < b.agc1; });
  // *out changes only here, so a failed parse leaves the caller's calibration as it was.
  out->points_ = std::move(points);
  return true;
}

double LevelCal::level_dbm(double agc1) const {
  if (points_.size() < 2 || std::isnan(agc1) || agc1 < points_.front().agc1 || agc1 > points_.back().agc1)
    return NAN;
  const auto hi = std::lower_bound(points_.begin(), points_.end(), agc1,
                                   [](const LevelPoint& p, double v) { return p.agc1 < v; });
  // Besides answering exact hits, this covers a reading equal to the first point, where hi is
  // begin() and hi - 1 would be out of range.
  if (hi->agc1 == agc1) return hi->level_dbm;
  const auto lo = hi - 1;
  // Between (20, -60) and (40, -70), a reading of 25 gives f = 5 / 20 = 0.25 and a level of -62.5
  // dBm.
  const double f = (agc1 - lo->agc1) / (hi->agc1 - lo->agc1);
  return lo->level_dbm + f * (hi->level_dbm - lo->level_dbm);
}

bool read_level_cal(const std::string& path, LevelCal* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot read (" + std::strerror(errno) + ")";
    return false;
  }
  std::string text;
  char buf[4096];
  // The last, short block makes read() fail although it delivered bytes; gcount() keeps that block
  // from being lost.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
      *error = path + ": over 1 MiB: not a level calibration";
      return false;
    }
  }
  if (in.bad()) {
    *error = path + ": cannot read (" + std::strerror(errno) + ")";
    return false;
  }
  return LevelCal::parse(text, path, out, error);
}

// Replaces the whole calibration; nullopt clears it.
void use_level_cal(std::optional<LevelCal> cal) { active() = std::move(cal); }

bool level_calibrated() { return active().has_value(); }

double input_level_dbm(double agc1) { return active() ? active()->level_dbm(agc1) : NAN; }

int choose_points(std::vector<LevelStep>& steps) {
  // Reorders the caller's vector for good, and level_cal_csv relies on that order. Marks from an
  // earlier call are cleared next.
  std::sort(steps.begin(), steps.end(), [](const LevelStep& a, const LevelStep& b) { return a.level_dbm < b.level_dbm; });
  for (auto& s : steps) s.kept = false;
  // The way AGC1 moves from step i to i + 1 when it moves enough, else 0.
  auto inside = [](const LevelStep& s) {
    // With the margin of 4 counts, means from -124 to 123 are accepted.
    return s.agc1 >= kLowestAgc1 + kAgc1EndMargin && s.agc1 <= kHighestAgc1 - kAgc1EndMargin;
  };
  // Needs step i + 1 to exist, which both loops below check first. Two steps at the same level
  // have dl = 0 and give 0, whatever the division made of them.
  auto way = [&](std::size_t i) {
    if (!inside(steps[i]) || !inside(steps[i + 1])) return 0;
    const double dl = steps[i + 1].level_dbm - steps[i].level_dbm;
    const double slope = (steps[i + 1].agc1 - steps[i].agc1) / dl;
    return dl > 0 && std::abs(slope) >= kMinAgcSlope ? sign(slope) : 0;
  };
  // Lengths count the gaps between steps, so a run of best_len gaps holds best_len + 1 steps.
  std::size_t best_from = 0, best_len = 0;  // in segments
  for (std::size_t i = 0; i + 1 < steps.size();) {
    const int w = way(i);
    if (w == 0) {
      ++i;
      continue;
    }
    // As way(i) is w, j moves at least one step on and the outer loop always advances. The next
    // search starts at j itself, so a step where AGC1 turns round can end one run and begin the
    // next.
    std::size_t j = i;
    while (j + 1 < steps.size() && way(j) == w) ++j;
    // Strictly longer, so of equal runs the one at the lowest levels wins.
    if (j - i > best_len) best_from = i, best_len = j - i;
    i = j;
  }
  // AGC1 moves one way throughout the run, so the difference between its ends is its whole
  // movement.
  if (best_len == 0 || std::abs(steps[best_from + best_len].agc1 - steps[best_from].agc1) < kMinAgcSpan) return 0;
  for (std::size_t k = best_from; k <= best_from + best_len; ++k) steps[k].kept = true;
  return static_cast<int>(best_len + 1);
}

std::string level_cal_csv(const std::vector<LevelStep>& steps) {
  std::string s = std::string(kLevelCalHeader) + "\n";
  for (const auto& st : steps) {
    if (!st.kept) continue;
    char line[64];
    std::snprintf(line, sizeof line, "%.2f,%.2f\n", st.agc1, st.level_dbm);
    s += line;
  }
  return s;
}

std::vector<double> sweep_levels(double from_dbm, double to_dbm, double step_db) {
  std::vector<double> out;
  // Written as a negation so that a NaN step is refused too, along with 0 and negative ones.
  if (!(step_db > 0)) return out;
  const double way = to_dbm >= from_dbm ? 1 : -1;
  // The small addition keeps TO when the division falls just short: 0.3 / 0.1 comes out slightly
  // under 3 and would lose the last step.
  const auto n = static_cast<long>(std::floor(std::abs(to_dbm - from_dbm) / step_db + 1e-9));
  // Each level is worked out from FROM, so rounding errors don't add up along the sweep.
  for (long i = 0; i <= n; ++i) out.push_back(from_dbm + way * static_cast<double>(i) * step_db);
  return out;
}

}  // namespace merit
