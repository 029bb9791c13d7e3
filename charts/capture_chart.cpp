/*
 * Paints a grid of lock rates as coloured cells. The axis ranges reach half a cell past the outer
 * grid values, so a Panel over them has room for whole cells, each centred on its value. Cells
 * come first, then ticks, then the dotted reach box on top; the colour key and notes fill the
 * space below. The cell geometry takes the axes as evenly spaced.
 */
#include "charts/capture_chart.h"

#include <algorithm>
#include <cstdio>

#include "charts/plot.h"
#include "platform/screen/graphics.h"

namespace charts {
namespace {

// Five steps of the share that locked, none to all; the last is the 95 % the
// reach asks for.
int rate_colour(double rate) {
  // Tested from the highest limit down, so brown means some locked but fewer than half, and red
  // none.
  if (rate >= 0.95) return colour::light_green;
  if (rate >= 0.5) return colour::green;
  if (rate > 0) return colour::brown;
  return colour::red;
}

// Half a cell's width around each grid value (a single value: ±1).
std::pair<double, double> cell_range(const std::vector<double>& axis) {
  // An empty axis still gets a usable range, -1 to 1.
  if (axis.size() < 2) return {axis.empty() ? -1 : axis[0] - 1, axis.empty() ? 1 : axis[0] + 1};
  // Half the mean spacing: values -2, 0, 2 give 4 / 2 / 2 = 1, hence a range of -3 to 3.
  const double half = (axis.back() - axis.front()) / static_cast<double>(axis.size() - 1) / 2;
  return {axis.front() - half, axis.back() + half};
}

}  // namespace

void draw_capture(const CaptureChart& c) {
  constexpr Rect kArea{80, 40, 627, 400};
  begin(colour::black);
  text(8, 4, c.title, colour::white);
  const auto [x_lo, x_hi] = cell_range(c.offsets_mhz);
  const auto [y_lo, y_hi] = cell_range(c.errors_ppm);
  const Panel p(kArea, {x_lo, x_hi, false, "carrier offset [MHz]"}, {y_lo, y_hi, false, "symbol-rate error [ppm]"});
  p.frame();
  // The padded range divided by the count gives the spacing back: -3 to 3 over three values is 2.
  const double dx = c.offsets_mhz.size() > 1 ? (x_hi - x_lo) / static_cast<double>(c.offsets_mhz.size()) : x_hi - x_lo;
  const double dy = c.errors_ppm.size() > 1 ? (y_hi - y_lo) / static_cast<double>(c.errors_ppm.size()) : y_hi - y_lo;
  for (std::size_t e = 0; e < c.errors_ppm.size(); ++e)
    for (std::size_t f = 0; f < c.offsets_mhz.size(); ++f) {
      // Row by row: with 5 offsets, error 2 and offset 3 give index 13.
      const std::size_t i = e * c.offsets_mhz.size() + f;
      // A short rates list leaves the remaining cells black.
      if (i >= c.rates.size()) continue;
      const double x = c.offsets_mhz[f], y = c.errors_ppm[e];
      // One pixel is trimmed from each side to leave a gap between cells; the max keeps a narrow
      // cell at least one pixel wide.
      const int x0 = p.x_px(x - dx / 2) + 1, x1 = std::max(x0, p.x_px(x + dx / 2) - 1);
      // Pixel rows grow downwards, so the larger error gives the top edge.
      const int y0 = p.y_px(y + dy / 2) + 1, y1 = std::max(y0, p.y_px(y - dy / 2) - 1);
      setfillstyle(1, rate_colour(c.rates[i]));
      bar(x0, y0, x1, y1);
    }
  p.y_ticks(colour::light_grey, -1);
  p.x_ticks(true, colour::light_grey, -1);
  if (c.reach_mhz && c.reach_ppm) {
    // Widened by half a cell to enclose the outermost cells whole: a reach of 4 with cells 2 wide
    // spans -5 to 5.
    const int l = p.x_px(-*c.reach_mhz - dx / 2), r = p.x_px(*c.reach_mhz + dx / 2);
    const int t = p.y_px(*c.reach_ppm + dy / 2), b = p.y_px(-*c.reach_ppm - dy / 2);
    // Two pixels on, two off; the min stops the last dash at the corner.
    for (int x = l; x <= r; x += 4) {
      line(x, t, std::min(x + 1, r), t, colour::yellow);
      line(x, b, std::min(x + 1, r), b, colour::yellow);
    }
    for (int y = t; y <= b; y += 4) {
      line(l, y, l, std::min(y + 1, b), colour::yellow);
      line(r, y, r, std::min(y + 1, b), colour::yellow);
    }
  }
  // The legend, under the x axis's labels.
  const struct {
    int colour;
    const char* text;
  } keys[] = {{colour::light_green, ">= 95 %"}, {colour::green, ">= 50 %"}, {colour::brown, "< 50 %"},
              {colour::red, "none"}};
  int x = kArea.left, y = kArea.bottom + 30;
  for (const auto& k : keys) {
    setfillstyle(1, k.colour);
    bar(x, y, x + 10, y + 7);
    text(x + 14, y, k.text, colour::light_grey);
    x += 110;
  }
  y += kCharSize + 6;
  for (std::size_t i = 0; i < c.notes.size() && y <= 470; ++i, y += kCharSize + 4)
    text(kArea.left, y, c.notes[i], colour::light_grey);
}

}  // namespace charts
