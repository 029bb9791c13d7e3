/*
 * Turns data values into pixels and paints them with filled bars and text on one shared surface. A
 * Panel pairs a pixel rectangle with two axes, and its drawing methods place data values through
 * x_px and y_px, which clamp to the rectangle. begin has to run first, since it opens and clears
 * the surface, and frame has to precede ticks and data, since it fills the face. The fixed y ends
 * are state shared by later fixed_y calls, so set_fixed_y must come before the chart is drawn.
 */
#include "charts/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/screen/graphics.h"
#include "platform/screen/png.h"

namespace charts {
namespace {

constexpr int kTick = 4;  // tick length, pixels

// Picks the smallest of 1, 2, 5 or 10 times a power of ten that is not below the raw step. Since n
// ticks have n - 1 gaps, a span of 23 with 6 ticks gives 23 / 5 = 4.6 and so a step of 5. The span
// must be above zero for the logarithm.
double nice_step(double span, int max_ticks) {
  const double raw = span / std::max(1, max_ticks - 1);
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * decade >= raw * (1 - 1e-9)) return m * decade;  // 9.4 - 8.6 is a hair above 0.8
  return 10 * decade;
}

// A step of 0.5 gives ceil(0.30) = 1 decimal and 0.05 gives ceil(1.30) = 2. The small subtraction
// keeps rounding noise in the logarithm of 0.1 from asking for a second decimal.
int decimals_for(double step) {
  if (step >= 1) return 0;
  return std::min(9, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

}  // namespace

std::vector<double> linear_ticks(double lo, double hi, int max_ticks) {
  std::vector<double> out;
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return out;
  const double step = nice_step(hi - lo, max_ticks);
  // Counted in whole steps first: far from zero (a time stamp of 1e18 s) a
  // step no longer changes the double, and a loop on it would never end.
  const double first = std::ceil(lo / step - 1e-9);
  // For 0.3 to 2.1 with a step of 0.5, the first multiple is 1 and the last is 4, so four ticks
  // follow: 0.5, 1, 1.5 and 2. The 1e-9 keeps a tick that rounding puts just outside an end.
  const double count = std::floor(hi / step + 1e-9) - first + 1;
  if (!(count >= 1) || count > 4.0 * std::max(1, max_ticks)) return out;
  for (int k = 0; k < static_cast<int>(count); ++k) {
    // Multiplied out from the whole number each time, so rounding errors do not add up along the
    // axis.
    const double v = (first + k) * step;
    out.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  }
  return out;
}

std::vector<double> log_ticks(double lo, double hi, int max_ticks) {
  std::vector<double> out;
  if (!(lo > 0) || !(hi > lo)) return out;
  const int first = static_cast<int>(std::ceil(std::log10(lo) - 1e-9));
  const int last = static_cast<int>(std::floor(std::log10(hi) + 1e-9));
  const int n = last - first + 1;
  // Division rounded up: 1e-12 to 1 spans 13 decades, and with max_ticks 5 every third one is
  // kept, which gives five ticks.
  const int every = std::max(1, (n + max_ticks - 1) / std::max(1, max_ticks));
  for (int e = first; e <= last; ++e)
    if ((e - first) % every == 0) out.push_back(std::pow(10.0, e));
  return out;
}

std::string tick_text(double value, double step, bool log) {
  char buf[32];
  if (log) {
    const int e = static_cast<int>(std::lround(std::log10(value)));
    // Decades from 1 to 1000 read better as plain numbers; the others become "1e4" or "1e-3".
    if (e >= 0 && e <= 3) std::snprintf(buf, sizeof buf, "%d", static_cast<int>(std::lround(value)));
    else std::snprintf(buf, sizeof buf, "1e%d", e);
  } else {
    std::snprintf(buf, sizeof buf, "%.*f", decimals_for(step), value);
  }
  return buf;
}

// Ends given in the wrong order are swapped, and a non-finite end yields 0 to 1. A flat range is
// padded by a tenth of its value, or by 1 at zero, so that nice_step gets a real span: 5 to 5
// becomes 4.5 to 5.5, and with a step of 0.2 the result is 4.4 to 5.6.
std::pair<double, double> round_range(double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return {0, 1};
  if (hi < lo) std::swap(lo, hi);
  if (hi - lo < 1e-12 * std::max(1.0, std::fabs(hi))) {
    const double pad = std::fabs(lo) > 0 ? std::fabs(lo) * 0.1 : 1.0;
    lo -= pad;
    hi += pad;
  }
  const double step = nice_step(hi - lo, 6);
  return {std::floor(lo / step) * step, std::ceil(hi / step) * step};
}

namespace {
std::optional<double> g_fixed_lo, g_fixed_hi;
}  // namespace

void set_fixed_y(std::optional<double> lo, std::optional<double> hi) {
  g_fixed_lo = lo;
  g_fixed_hi = hi;
}

// With an automatic range of 0 to 20, a lower end fixed at 30 gives 30 to 50, and an upper end
// alone fixed at -5 gives -25 to -5. If both ends are fixed but out of order, the lower one wins.
std::pair<double, double> fixed_y(std::pair<double, double> automatic) {
  auto [lo, hi] = automatic;
  const double span = hi - lo > 0 ? hi - lo : 1;
  if (g_fixed_lo) lo = *g_fixed_lo;
  if (g_fixed_hi) hi = *g_fixed_hi;
  // One end fixed beyond the other's automatic value: keep the span.
  if (!(hi > lo)) {
    if (g_fixed_lo) hi = lo + span;
    else lo = hi - span;
  }
  return {lo, hi};
}

// An open surface is reused, so several charts can be drawn in turn; each call wipes the whole
// screen.
void begin(int background) {
  if (!platform::graphics_open()) {
    int driver = 0, mode = 0;
    initgraph(&driver, &mode, "");
  }
  settextstyle(0, 0, 0);
  setfillstyle(1, background);
  bar(0, 0, platform::kScreenWidth - 1, platform::kScreenHeight - 1);
}

void text(int x, int y, const std::string& s, int c, bool centre) {
  setcolor(c);
  if (centre) x -= textwidth(s.c_str()) / 2;
  outtextxy(x, y, s.c_str());
}

void line(int x0, int y0, int x1, int y1, int c) {
  setfillstyle(1, c);
  // Horizontal and vertical lines take a single bar, with the corners sorted so that the ends may
  // come in either order.
  if (x0 == x1 || y0 == y1) {
    bar(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
    return;
  }
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  while (true) {
    bar(x0, y0, x0, y0);
    if (x0 == x1 && y0 == y1) return;
    // Taken before either step, so both tests see the same error and one pass can move diagonally.
    // From (0, 0) to (2, 1) the pixels are (0, 0), (1, 1) and (2, 1).
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

bool save(const std::string& path, std::string* error) { return platform::save_png(path, error); }

Panel::Panel(Rect area, Axis x, Axis y) : area_(area), x_(std::move(x)), y_(std::move(y)) {}

// Gives 0 at lo and 1 at hi, and may fall outside that range on a linear axis; x_px does the
// clamping. On a log axis the value is raised to lo first, which keeps zero and negatives out of
// the logarithm.
double Panel::frac_x(double x) const {
  if (x_.log) return (std::log10(std::max(x, x_.lo)) - std::log10(x_.lo)) / (std::log10(x_.hi) - std::log10(x_.lo));
  return (x - x_.lo) / (x_.hi - x_.lo);
}

double Panel::frac_y(double y) const {
  if (y_.log) return (std::log10(std::max(y, y_.lo)) - std::log10(y_.lo)) / (std::log10(y_.hi) - std::log10(y_.lo));
  return (y - y_.lo) / (y_.hi - y_.lo);
}

int Panel::x_px(double x) const {
  const double f = std::clamp(frac_x(x), 0.0, 1.0);
  return area_.left + static_cast<int>(std::lround(f * (area_.width() - 1)));
}

// Subtracts from the bottom because pixel rows count downwards. On rows 40 to 200 a fraction of
// 0.25 gives 200 - 40 = 160. NaN passes the clamp, so callers must filter it out, as polyline and
// column_band do.
int Panel::y_px(double y) const {
  const double f = std::clamp(frac_y(y), 0.0, 1.0);
  return area_.bottom - static_cast<int>(std::lround(f * (area_.height() - 1)));
}

// The border lies one pixel outside the area, so data clamped to the area does not paint over it.
void Panel::frame(int face, int border) const {
  setfillstyle(1, face);
  bar(area_.left, area_.top, area_.right, area_.bottom);
  line(area_.left - 1, area_.top - 1, area_.right + 1, area_.top - 1, border);
  line(area_.left - 1, area_.bottom + 1, area_.right + 1, area_.bottom + 1, border);
  line(area_.left - 1, area_.top - 1, area_.left - 1, area_.bottom + 1, border);
  line(area_.right + 1, area_.top - 1, area_.right + 1, area_.bottom + 1, border);
}

void Panel::y_ticks(int c, int grid) const {
  const int max_ticks = std::max(2, area_.height() / 24);
  const auto ticks = y_.log ? log_ticks(y_.lo, y_.hi, max_ticks) : linear_ticks(y_.lo, y_.hi, max_ticks);
  // The gap between ticks decides the number of decimals; with fewer than two ticks it is worked
  // out from the range instead.
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : nice_step(y_.hi - y_.lo, max_ticks);
  for (double v : ticks) {
    const int y = y_px(v);
    if (grid >= 0 && y > area_.top && y < area_.bottom) line(area_.left + 1, y, area_.right - 1, y, grid);
    line(area_.left - 1 - kTick, y, area_.left - 2, y, c);
    const std::string t = tick_text(v, step, y_.log);
    text(area_.left - 3 - kTick - textwidth(t.c_str()), y - kCharSize / 2, t, c);
  }
  // Above the plot from its left edge: clear of the tick labels, which stand
  // left of it (the top one level with the top edge).
  text(area_.left, area_.top - kCharSize - 3, y_.label, colour::white);
}

namespace {

// Round clock times inside [lo, hi] (seconds), at most max_ticks of them.
std::vector<double> clock_ticks(double lo, double hi, int max_ticks, double* step) {
  static constexpr double kSteps[] = {1,    2,    5,    10,    15,    30,    60,    120,   300,    600,
                                      900,  1800, 3600, 7200,  10800, 21600, 43200, 86400, 172800, 604800};
  *step = kSteps[std::size(kSteps) - 1];
  // Takes the first step that goes into the span at most max_ticks times: two hours with 7 allowed
  // skips 900 s (8 steps) and takes 1800 s (4). Spans too long for the table keep the one-week
  // step set above.
  for (double s : kSteps)
    if ((hi - lo) / s <= max_ticks) {
      *step = s;
      break;
    }
  std::vector<double> out;
  for (double v = std::ceil(lo / *step) * *step; v <= hi + 1e-9; v += *step) out.push_back(v);
  return out;
}

std::string clock_text(double utc_s, double step) {
  const auto t = static_cast<long long>(std::floor(utc_s));
  // The remainder of a negative number is negative in C++, so a day is added: -1 becomes 86399,
  // which prints as 23:59:59.
  const long long day = ((t % 86400) + 86400) % 86400;
  char buf[16];
  if (step < 60)
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", day / 3600, day / 60 % 60, day % 60);
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", day / 3600, day / 60 % 60);
  return buf;
}

}  // namespace

void Panel::x_ticks(bool labels, int c, int grid) const {
  // "HH:MM:SS" is 64 pixels wide in the 8-pixel font, so clock ticks get 80 pixels each to keep
  // their labels apart.
  const int max_ticks = std::max(2, area_.width() / (x_.clock ? 80 : 64));
  double clock_step = 0;
  const auto ticks = x_.clock ? clock_ticks(x_.lo, x_.hi, max_ticks, &clock_step)
                     : x_.log ? log_ticks(x_.lo, x_.hi, max_ticks)
                              : linear_ticks(x_.lo, x_.hi, max_ticks);
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : nice_step(x_.hi - x_.lo, max_ticks);
  for (double v : ticks) {
    const int x = x_px(v);
    if (grid >= 0 && x > area_.left && x < area_.right) line(x, area_.top + 1, x, area_.bottom - 1, grid);
    line(x, area_.bottom + 2, x, area_.bottom + 1 + kTick, c);
    if (labels) {
      // Centred on its tick, but whole on the picture at either end.
      const std::string t = x_.clock ? clock_text(v, clock_step) : tick_text(v, step, x_.log);
      const int w = textwidth(t.c_str());
      text(std::clamp(x - w / 2, 0, platform::kScreenWidth - w), area_.bottom + 3 + kTick, t, c);
    }
  }
  if (labels)
    text(area_.right - textwidth(x_.label.c_str()), area_.bottom + 5 + kTick + kCharSize, x_.label, colour::white);
}

// The first point, and the first after a break, is drawn as a single pixel, so a lone value
// between two gaps still shows.
void Panel::polyline(const std::vector<std::pair<double, double>>& points, int c) const {
  bool have = false;
  int px = 0, py = 0;
  for (const auto& [x, y] : points) {
    if (std::isnan(y)) {
      have = false;
      continue;
    }
    const int nx = x_px(x), ny = y_px(y);
    if (have) line(px, py, nx, ny, c);
    else line(nx, ny, nx, ny, c);
    px = nx;
    py = ny;
    have = true;
  }
}

void Panel::column_band(int column, double lo, double hi, int c) const {
  if (std::isnan(lo) || std::isnan(hi) || column < 0 || column >= area_.width()) return;
  const int x = area_.left + column;
  line(x, y_px(lo), x, y_px(hi), c);
}

// Two pixels on, one off. An x outside the axis is clamped, so its marker stands on the panel's
// edge.
void Panel::marker(double x, int c) const {
  const int px = x_px(x);
  setfillstyle(1, c);
  for (int y = area_.top; y <= area_.bottom; y += 3) bar(px, y, px, std::min(y + 1, area_.bottom));
}

}  // namespace charts
