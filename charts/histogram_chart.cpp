/*
 * Draws counts as bars on a Panel whose x axis spans the bins and whose y axis is scaled to the
 * largest count. Markers and their labels go over the bars, and the notes below the panel until
 * the rows run out.
 */
#include "charts/histogram_chart.h"

#include <algorithm>

#include "charts/plot.h"
#include "platform/screen/graphics.h"

namespace charts {

void draw_histogram(const Histogram& h) {
  constexpr Rect kArea{64, 40, 627, 380};
  begin(colour::black);
  text(8, 4, h.title, colour::white);
  // Starts at 1, so empty or all-zero counts still give the y axis a height.
  long top = 1;
  for (long c : h.counts) top = std::max(top, c);
  // Counts at least one bin, so the x range keeps a width without data.
  const double hi = h.lo + h.bin_width * static_cast<double>(std::max<std::size_t>(h.counts.size(), 1));
  const Panel p(kArea, {h.lo, hi, false, h.x_label}, {0, static_cast<double>(top) * 1.1, false, h.y_label});
  p.frame();
  p.y_ticks();
  p.x_ticks(true);
  setfillstyle(1, colour::light_cyan);
  for (std::size_t i = 0; i < h.counts.size(); ++i) {
    if (h.counts[i] == 0) continue;
    const double left = h.lo + h.bin_width * static_cast<double>(i);
    // Leaves a gap between bars, yet never less than one pixel of bar.
    const int x0 = p.x_px(left) + 1, x1 = std::max(x0, p.x_px(left + h.bin_width) - 1);
    bar(x0, p.y_px(static_cast<double>(h.counts[i])), x1, p.y_px(0) - 1);
    setfillstyle(1, colour::light_cyan);
  }
  for (std::size_t i = 0; i < h.markers.size(); ++i) {
    p.marker(h.markers[i].first, colour::yellow);
    // Each label sits one row lower than the last, so close markers stay readable.
    text(p.x_px(h.markers[i].first) + 3, kArea.top + 4 + static_cast<int>(i) * (kCharSize + 2), h.markers[i].second,
         colour::yellow);
  }
  int y = kArea.bottom + 36;
  for (std::size_t i = 0; i < h.notes.size() && y <= 470; ++i, y += kCharSize + 4)
    text(kArea.left, y, h.notes[i], colour::light_grey);
}

}  // namespace charts
