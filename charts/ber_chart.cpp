/*
 * Turns a BerChart into a picture in one pass, without changing it. The points and thresholds
 * first fix the axis limits; a Panel built from these then converts every dB and BER value to
 * pixels. The layers follow from back to front: frame and ticks, theory, QEF line, thresholds,
 * then each series' line and dots. The legend goes below the panel and takes its series colours
 * from the same function as the curves.
 */
#include "charts/ber_chart.h"

#include <algorithm>
#include <cmath>

#include "charts/plot.h"
#include "platform/screen/graphics.h"

namespace charts {
namespace {

constexpr Rect kArea{64, 40, 627, 360};
constexpr int kColours[] = {colour::yellow, colour::light_cyan, colour::light_magenta, colour::light_green,
                            colour::white, colour::light_blue, colour::brown, colour::light_red};

// Repeats after eight colours: series 8 is yellow again, like series 0.
int series_colour(std::size_t i) { return kColours[i % std::size(kColours)]; }

// A 5 by 5 pixel square centred on the point; the open form is four one-pixel bars along its
// edges.
void dot(int x, int y, int c, bool filled) {
  setfillstyle(1, c);
  if (filled) {
    bar(x - 2, y - 2, x + 2, y + 2);
    return;
  }
  bar(x - 2, y - 2, x + 2, y - 2);
  bar(x - 2, y + 2, x + 2, y + 2);
  bar(x - 2, y - 2, x - 2, y + 2);
  bar(x + 2, y - 2, x + 2, y + 2);
}

}  // namespace

void draw_ber_chart(const BerChart& chart) {
  begin(colour::black);
  text(8, 4, chart.title, colour::white);
  // Starting from the QEF rate keeps its line inside the panel even when no point lies that low.
  double lo = INFINITY, hi = -INFINITY, ber_lo = chart.qef_ber > 0 ? chart.qef_ber : 1e-3;
  for (const auto& s : chart.series)
    for (const auto& p : s.points) {
      lo = std::min(lo, p.esn0_db), hi = std::max(hi, p.esn0_db);
      // A zero rate has no logarithm, so it must not set the lower limit.
      if (p.ber > 0) ber_lo = std::min(ber_lo, p.ber);
    }
  for (const auto& t : chart.thresholds) lo = std::min(lo, t.first), hi = std::max(hi, t.first);
  // Still infinite only when there are neither points nor thresholds; an empty chart gets 0 to 10
  // dB.
  if (!std::isfinite(lo)) lo = 0, hi = 10;
  const auto [x_lo, x_hi] = round_range(lo - 0.5, hi + 0.5);
  // One full decade below the lowest rate's own: 2e-4 floors to 1e-4, so the axis starts at 1e-5.
  const double y_lo = std::pow(10.0, std::floor(std::log10(ber_lo)) - 1);
  const Panel p(kArea, {x_lo, x_hi, false, "Es/N0 [dB]"}, {y_lo, 1.0, true, "BER"});
  p.frame();
  p.y_ticks();
  p.x_ticks(true);

  std::vector<std::pair<double, double>> theory;
  for (const auto& t : chart.theory)
    if (t.first >= x_lo && t.first <= x_hi) theory.push_back(t);
  p.polyline(theory, colour::light_grey);
  if (chart.qef_ber > 0) p.polyline({{x_lo, chart.qef_ber}, {x_hi, chart.qef_ber}}, colour::red);
  for (std::size_t i = 0; i < chart.thresholds.size(); ++i) {
    const auto& [db, label] = chart.thresholds[i];
    p.marker(db, colour::light_red);
    // Labels cycle through three rows, so close thresholds do not write over each other.
    text(p.x_px(db) + 3, kArea.top + 4 + static_cast<int>(i % 3) * (kCharSize + 2), label, colour::light_red);
  }
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    // A sorted copy, so the line runs from left to right whatever order the points came in.
    auto pts = chart.series[i].points;
    std::sort(pts.begin(), pts.end(), [](const BerMark& a, const BerMark& b) { return a.esn0_db < b.esn0_db; });
    std::vector<std::pair<double, double>> line;
    for (const auto& m : pts) line.emplace_back(m.esn0_db, m.ber);
    p.polyline(line, series_colour(i));
    for (const auto& m : pts) dot(p.x_px(m.esn0_db), p.y_px(m.ber), series_colour(i), !m.bound);
  }

  // The legend: the theory, the QEF line, then each series.
  int y = kArea.bottom + 36;
  auto stroke = [&](int x, int c, const std::string& name) {
    setfillstyle(1, c);
    bar(x, y + 3, x + 15, y + 4);
    text(x + 22, y, name.substr(0, 64), colour::light_grey);
  };
  stroke(kArea.left, colour::light_grey, chart.theory_name);
  y += kCharSize + 4;
  stroke(kArea.left, colour::red, "QEF rate; dotted: the standard's thresholds; open dots: bounds");
  y += kCharSize + 4;
  // Series whose row would start below pixel 470 get no legend entry, though their curves are
  // drawn.
  for (std::size_t i = 0; i < chart.series.size() && y <= 470; ++i, y += kCharSize + 4)
    stroke(kArea.left, series_colour(i), chart.series[i].name);
}

}  // namespace charts
