/*
 * Draws power against frequency, either one sweep with its marks or several sweeps laid over each
 * other. Both whole-picture functions first find the finite extremes, pass them through
 * spectrum_db_range and fixed_y, and only then build the panel, because pixel positions depend on
 * the final axes. The trace follows segment by segment, then the marks on top, then the text
 * below. A caller drawing a sweep as it runs can use the same pieces, keeping the previous point
 * itself.
 */
#include "charts/spectrum_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/screen/graphics.h"
#include "platform/files/number_text.h"

namespace charts {
namespace {

constexpr int kLabelRows = 4;   // staggered rows of two-line labels
// Two lines of 8 pixels and 4 to spare make 20, so the four rows take 80 pixels from the top of
// the chart.
constexpr int kLabelHeight = 2 * kCharSize + 4;

bool finite_point(const std::pair<double, double>& p) { return std::isfinite(p.first) && std::isfinite(p.second); }

using platform::fixed;

}  // namespace

// Flat or inverted input gets a span of 10 dB, and the lower end does not go below zero. For 0 to
// 10 dB the top becomes 10 + 4.5 + 1 = 15.5, which rounds up to 20.
std::pair<double, double> spectrum_db_range(double lo_db, double hi_db) {
  if (!(hi_db > lo_db)) hi_db = lo_db + 10;
  // About a third of the height above the highest point stays free for the labels.
  return round_range(std::max(0.0, lo_db - 1), hi_db + (hi_db - lo_db) * 0.45 + 1);
}

Panel spectrum_panel(double start_mhz, double stop_mhz, double lo_db, double hi_db) {
  const Panel p(kSpectrumArea, {start_mhz, stop_mhz, false, "frequency [MHz]"}, {lo_db, hi_db, false, "relative power [dB]"});
  p.frame();
  p.y_ticks();
  p.x_ticks(true);
  return p;
}

namespace {
// A failed point draws nothing, and because the callers still store it as the previous one, the
// next good point starts afresh as a single pixel instead of bridging the gap.
void segment(const Panel& p, std::pair<double, double> from, std::pair<double, double> to, int c) {
  if (!finite_point(to)) return;
  if (!finite_point(from)) {
    p.polyline({to, to}, c);
    return;
  }
  p.polyline({from, to}, c);
}
}  // namespace

void spectrum_segment(const Panel& p, std::pair<double, double> from, std::pair<double, double> to) {
  segment(p, from, to, colour::yellow);
}

// The eight colours repeat, so the ninth sweep is yellow again.
int sweep_colour(std::size_t i) {
  static constexpr int kColours[] = {colour::yellow, colour::light_cyan, colour::light_magenta, colour::light_green,
                                     colour::light_red, colour::white, colour::light_blue, colour::brown};
  return kColours[i % std::size(kColours)];
}

void draw_spectra(const std::string& title, const std::vector<SpectrumSeries>& series,
                  const std::vector<SpectrumMark>& marks) {
  begin(colour::black);
  text(8, 4, title, colour::white);
  // Starting from reversed infinities lets the first finite value set both ends, and leaves them
  // infinite when there was none, which the checks below rely on.
  double lo = INFINITY, hi = -INFINITY, start = INFINITY, stop = -INFINITY;
  for (const auto& s : series)
    for (const auto& pt : s.points) {
      // A point with a failed power reading still widens the frequency axis, so the chart shows
      // the full range swept.
      if (std::isfinite(pt.first)) start = std::min(start, pt.first), stop = std::max(stop, pt.first);
      if (finite_point(pt)) lo = std::min(lo, pt.second), hi = std::max(hi, pt.second);
    }
  // Marks widen the axis too, with 5 MHz to spare on either side; otherwise one outside the sweeps
  // would be clamped to the edge.
  for (const auto& m : marks) start = std::min(start, m.mhz - 5), stop = std::max(stop, m.mhz + 5);
  if (!std::isfinite(start)) start = 950, stop = 2150;
  // A single frequency gets a width of 1 MHz, since a zero-width axis would divide by zero when
  // placing points.
  if (!(stop > start)) stop = start + 1;
  if (!std::isfinite(lo)) lo = 0, hi = 10;
  const auto [y_lo, y_hi] = fixed_y(spectrum_db_range(lo, hi));
  const Panel p = spectrum_panel(start, stop, y_lo, y_hi);
  for (std::size_t i = 0; i < series.size(); ++i) {
    std::pair<double, double> last{NAN, NAN};
    for (const auto& pt : series[i].points) {
      // The later sweeps dashed, each on its own phase: one that follows an
      // earlier one closely lets it show through.
      const bool on = i == 0 || !std::isfinite(pt.first) || (p.x_px(pt.first) / 4 + i) % 2 == 0;
      // Dashes follow 4-pixel cells of the screen: in cell 20 sweep 2 is drawn and sweep 1 is not,
      // and in cell 21 it is the other way round. The previous point moves on even in a gap.
      if (on) segment(p, last, pt, sweep_colour(i));
      last = pt;
    }
  }
  spectrum_marks(p, marks);
  // The legend: a stroke of each colour and the file's name, two to a row.
  int y = kSpectrumArea.bottom + 36;
  for (std::size_t i = 0; i < series.size() && y <= 470; ++i) {
    const int x = kSpectrumArea.left + static_cast<int>(i % 2) * 280;
    setfillstyle(1, sweep_colour(i));
    if (i == 0) {
      bar(x, y + 3, x + 15, y + 4);
    } else {
      for (int d = 0; d < 16; d += 8) bar(x + d, y + 3, x + d + 3, y + 4);  // dashed, as its sweep
    }
    // Thirty characters take 240 pixels, which with the 22-pixel offset stays inside the 280-pixel
    // column.
    text(x + 22, y, series[i].name.substr(0, 30), colour::light_grey);
    if (i % 2 == 1) y += kCharSize + 4;
  }
  // An odd number of sweeps leaves the last row half filled, so y has not moved past it yet.
  if (series.size() % 2 == 1) y += kCharSize + 4;
  for (std::size_t i = 0; i < marks.size() && y <= 470; ++i, y += kCharSize + 2)
    text(kSpectrumArea.left, y, mark_text(marks[i]), marks[i].locked ? colour::light_green : colour::light_red);
}

std::string mark_text(const SpectrumMark& m) {
  std::string s = fixed(m.mhz, 3) + " MHz  " + fixed(m.sr_msps, 3) + " MS/s  ";
  if (m.locked) s += m.cr + "  " + fixed(m.snr_db, 1) + " dB";
  else s += "no lock";
  return s;
}

void spectrum_marks(const Panel& p, const std::vector<SpectrumMark>& marks, int current) {
  const Rect& a = p.area();
  // Starts left of the chart, so the first label fits in the top row.
  std::vector<int> row_end(kLabelRows, a.left - 100);  // rightmost pixel used in each row
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const auto& m = marks[i];
    const bool now = static_cast<int>(i) == current;
    const int col = now ? colour::white : m.locked ? colour::light_green : colour::light_red;
    p.marker(m.mhz, col);
    const std::string top = fixed(m.mhz, 1);
    const std::string bottom = fixed(m.sr_msps, m.sr_msps < 10 ? 2 : 1) + (m.locked ? " " + m.cr : " ?");
    const int w = kCharSize * static_cast<int>(std::max(top.size(), bottom.size()));
    const int x = std::clamp(p.x_px(m.mhz) - w / 2, a.left + 2, a.right - 1 - w);
    for (int r = 0; r < kLabelRows; ++r) {
      // Tries the rows from the top and takes the first whose last label ends more than 4 pixels
      // to the left. This suits marks in rising frequency; one that fits no row loses its label
      // but keeps its marker line.
      if (x <= row_end[static_cast<std::size_t>(r)] + 4) continue;
      const int y = a.top + 3 + r * kLabelHeight;
      // On a face of its own, so the grid and the marks do not cut through.
      setfillstyle(1, now ? colour::blue : colour::black);
      bar(x - 1, y - 1, x + w, y + kLabelHeight - 4);
      text(x, y, top, col);
      text(x, y + kCharSize + 1, bottom, col);
      row_end[static_cast<std::size_t>(r)] = x + w;
      break;
    }
  }
}

void draw_spectrum(const std::string& title, const std::vector<std::pair<double, double>>& points,
                   const std::vector<SpectrumMark>& marks, bool scanned) {
  begin(colour::black);
  text(8, 4, title, colour::white);
  double lo = INFINITY, hi = -INFINITY, start = INFINITY, stop = -INFINITY;
  for (const auto& pt : points) {
    if (std::isfinite(pt.first)) start = std::min(start, pt.first), stop = std::max(stop, pt.first);
    if (finite_point(pt)) lo = std::min(lo, pt.second), hi = std::max(hi, pt.second);
  }
  // The axis comes from the points alone here, so a mark beyond them is drawn at the chart's edge.
  if (!std::isfinite(start)) start = 950, stop = 2150;
  if (!(stop > start)) stop = start + 1;
  if (!std::isfinite(lo)) lo = 0, hi = 10;
  const auto [y_lo, y_hi] = fixed_y(spectrum_db_range(lo, hi));
  const Panel p = spectrum_panel(start, stop, y_lo, y_hi);
  std::pair<double, double> last{NAN, NAN};
  for (const auto& pt : points) {
    spectrum_segment(p, last, pt);
    last = pt;
  }
  spectrum_marks(p, marks);
  // The marks are on the chart either way; only the list, or the line saying there are none,
  // depends on the scan.
  if (!scanned) return;
  // The list under the chart, as many rows as fit.
  int y = kSpectrumArea.bottom + 36;
  if (marks.empty()) text(kSpectrumArea.left, y, "no transponder found", colour::light_grey);
  // The first row is at 319 + 36 = 355 and rows are 10 pixels apart, so twelve fit before y passes
  // 470.
  for (std::size_t i = 0; i < marks.size() && y <= 470; ++i, y += kCharSize + 2)
    text(kSpectrumArea.left, y, mark_text(marks[i]), marks[i].locked ? colour::light_green : colour::light_red);
}

}  // namespace charts
