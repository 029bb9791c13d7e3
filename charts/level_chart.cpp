/*
 * Paints in layers, so what comes later covers what came before: frames and ticks, the line
 * through the steps, dots for the kept ones, then the span markers and notes. Both panels take the
 * same x axis, which keeps a level in the same pixel column in each.
 */
#include "charts/level_chart.h"

#include <algorithm>
#include <utility>

#include "charts/plot.h"
#include "platform/screen/graphics.h"

namespace charts {
namespace {

void dot(const Panel& p, double x, double y, int c) {
  const int px = p.x_px(x), py = p.y_px(y);
  setfillstyle(1, c);
  bar(px - 2, py - 2, px + 2, py + 2);
}

// Needs at least one step because of front(); draw_level_chart returns before this when there are
// none.
std::pair<double, double> span(const std::vector<LevelMark>& steps, double LevelMark::*v) {
  double lo = steps.front().*v, hi = lo;
  for (const auto& s : steps) lo = std::min(lo, s.*v), hi = std::max(hi, s.*v);
  return round_range(lo, hi);
}

}  // namespace

void draw_level_chart(const LevelChart& c) {
  begin(colour::black);
  text(8, 4, c.title, colour::white);
  if (c.steps.empty()) return;
  // The first and last step stand for the extremes, which relies on the steps being sorted by
  // level.
  const auto [x_lo, x_hi] = round_range(c.steps.front().level_dbm, c.steps.back().level_dbm);
  const Axis x{x_lo, x_hi, false, "input level [dBm]"};
  const auto [a1_lo, a1_hi] = span(c.steps, &LevelMark::agc1);
  const auto [a2_lo, a2_hi] = span(c.steps, &LevelMark::agc2);
  const Panel top({64, 40, 627, 200}, x, {a1_lo, a1_hi, false, "AGC1"});
  const Panel bottom({64, 236, 627, 396}, x, {a2_lo, a2_hi, false, "AGC2"});
  for (const Panel* p : {&top, &bottom}) {
    p->frame();
    p->y_ticks();
    p->x_ticks(p == &bottom);
  }
  std::vector<std::pair<double, double>> l1, l2;
  for (const auto& s : c.steps) {
    l1.emplace_back(s.level_dbm, s.agc1);
    l2.emplace_back(s.level_dbm, s.agc2);
  }
  top.polyline(l1, colour::light_grey);
  bottom.polyline(l2, colour::light_grey);
  for (const auto& s : c.steps) {
    if (!s.kept) continue;
    dot(top, s.level_dbm, s.agc1, colour::light_cyan);
    dot(bottom, s.level_dbm, s.agc2, colour::light_cyan);
  }
  for (const auto& edge : {c.lo_dbm, c.hi_dbm}) {
    if (!edge) continue;
    top.marker(*edge, colour::yellow);
    bottom.marker(*edge, colour::yellow);
  }
  // Starts 36 pixels below the bottom panel to clear its tick labels and axis title. Rows at 432,
  // 444, 456 and 468 fit, so a fifth note is dropped.
  int y = 396 + 36;
  for (std::size_t i = 0; i < c.notes.size() && y <= 470; ++i, y += kCharSize + 4)
    text(64, y, c.notes[i], colour::light_grey);
}

}  // namespace charts
