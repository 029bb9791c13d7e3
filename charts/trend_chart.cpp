#include "charts/trend_chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include "charts/plot.h"
#include "platform/screen/graphics.h"

namespace charts {
namespace {

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
constexpr int kLeft = 72;
constexpr int kRight = kLeft + kTrendColumns - 1;

void widen(float& lo, float& hi, double v) {
  const auto f = static_cast<float>(v);
  if (std::isnan(lo) || f < lo) lo = f;
  if (std::isnan(hi) || f > hi) hi = f;
}

struct TimeUnit {
  double seconds;
  const char* label;
};

// Seconds up to a quarter of an hour, minutes up to ten hours, then hours.
TimeUnit time_unit(double span_s) {
  if (span_s <= 900) return {1, "time [s]"};
  if (span_s <= 36000) return {60, "time [min]"};
  return {3600, "time [h]"};
}

int state_colour(State s) {
  switch (s) {
    case State::Locked: return colour::green;
    case State::CarrierOnly: return colour::brown;  // not the SNR trace's yellow
    case State::NoCarrier: return colour::red;
    case State::Failure: return colour::light_grey;
    case State::None: break;
  }
  return colour::black;
}

// Decades around the bit-error rates seen; two at least.
std::pair<double, double> ber_range(const std::vector<TrendColumns::Column>& cols) {
  double lo = std::numeric_limits<double>::infinity(), hi = 0;
  for (const auto& c : cols) {
    if (std::isnan(c.ber_lo)) continue;
    if (c.ber_lo > 0) lo = std::min(lo, static_cast<double>(c.ber_lo));
    hi = std::max(hi, static_cast<double>(c.ber_hi));
  }
  if (!std::isfinite(lo)) lo = hi > 0 ? hi : 1e-6;
  if (hi <= 0) hi = lo;
  double e_lo = std::max(std::floor(std::log10(lo)), -12.0), e_hi = std::min(std::ceil(std::log10(hi)), 0.0);
  // Room below first, so that a steady rate stands clear of the floor.
  while (e_hi - e_lo < 2) {
    if (e_lo > -12) e_lo -= 1;
    else e_hi += 1;
    if (e_hi - e_lo < 2 && e_hi < 0) e_hi += 1;
  }
  return {std::pow(10.0, e_lo), std::pow(10.0, e_hi)};
}

// The SNR band per column, and lines between neighbouring columns while no
// pass without SNR lies between them (sparse runs stay readable as a line).
void draw_snr(const Panel& p, const std::vector<TrendColumns::Column>& cols) {
  int last = -1;
  for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
    const auto& c = cols[static_cast<std::size_t>(i)];
    if (c.snr_break) {  // no line into, out of or over a column with a gap
      if (!std::isnan(c.snr_lo)) p.column_band(i, c.snr_lo, c.snr_hi, colour::yellow);
      last = -1;
      continue;
    }
    if (std::isnan(c.snr_lo)) continue;  // a column no pass fell in: the line goes on over it
    p.column_band(i, c.snr_lo, c.snr_hi, colour::yellow);
    if (last >= 0) {
      const auto& l = cols[static_cast<std::size_t>(last)];
      const double mid_l = (l.snr_lo + l.snr_hi) / 2.0, mid = (c.snr_lo + c.snr_hi) / 2.0;
      line(kLeft + last, p.y_px(mid_l), kLeft + i, p.y_px(mid), colour::yellow);
    }
    last = i;
  }
}

// Dotted lines through the panels above the band, a line from the band down
// to each label.
void draw_events(const TrendColumns& data, const std::vector<const Panel*>& panels, const Panel& band,
                 int first_row_y) {
  // Labels in three staggered rows under the time axis; one that would
  // overlap the last label of every row is left out (its markers stay).
  std::array<int, 3> row_end{-1000, -1000, -1000};
  struct Placed {
    int x, left, y;
    std::string label;
  };
  std::vector<Placed> placed;
  for (const auto& e : data.events()) {
    const int x = kLeft + data.column_of(e.t_s);
    for (const Panel* p : panels) {
      setfillstyle(1, colour::magenta);
      for (int y = p->area().top; y <= p->area().bottom; y += 4) bar(x, y, x, std::min(y + 1, p->area().bottom));
    }
    std::string label = e.text.substr(0, 16);
    const int w = textwidth(label.c_str());
    const int left = std::clamp(x - 2, 0, 639 - w);
    for (std::size_t r = 0; r < row_end.size(); ++r) {
      if (left <= row_end[r] + 6) continue;
      const int y = first_row_y + static_cast<int>(r) * 10;
      setfillstyle(1, colour::light_magenta);
      bar(x, band.area().bottom + 2, x, y - 1);
      placed.push_back({x, left, y, std::move(label)});
      row_end[r] = left + w;
      break;
    }
  }
  // Labels over the lines that lead to the rows below them.
  for (const auto& p : placed) {
    setfillstyle(1, colour::black);
    bar(p.left, p.y, p.left + textwidth(p.label.c_str()) - 1, p.y + kCharSize - 1);
    text(p.left, p.y, p.label, colour::light_magenta);
  }
  if (data.events_left_out() > 0)
    text(kLeft, first_row_y + 30, "+" + std::to_string(data.events_left_out()) + " more events", colour::light_magenta);
}

void legend(int y) {
  struct Item {
    State s;
    const char* name;
  };
  int x = kLeft;
  for (const Item& it : {Item{State::Locked, "locked"}, Item{State::CarrierOnly, "carrier only"},
                         Item{State::NoCarrier, "no carrier"}, Item{State::Failure, "device failure"}}) {
    setfillstyle(1, state_colour(it.s));
    bar(x, y, x + 11, y + 7);
    text(x + 16, y, it.name, colour::light_grey);
    x += 16 + textwidth(it.name) + 24;
  }
  text(x, y, "| event", colour::light_magenta);
}

}  // namespace

TrendColumns::TrendColumns(double t0_s, double t1_s)
    : t0_(t0_s), t1_(t1_s > t0_s ? t1_s : t0_s + 1),
      columns_(kTrendColumns, Column{kNone, kNone, kNone, kNone}) {}

int TrendColumns::column_of(double t_s) const {
  const double f = (t_s - t0_) / (t1_ - t0_);
  // Clamped before the conversion: a time far outside the span (a hand-made
  // or disordered log) must not overflow the int, and NaN (a span that does
  // not fit a double) passes no clamp.
  if (!(f >= 0)) return 0;
  return static_cast<int>(std::clamp(f * kTrendColumns, 0.0, kTrendColumns - 1.0));
}

void TrendColumns::add(const TrendSample& s) {
  const int at = column_of(s.t_s);
  for (int i = last_column_ + 1; last_column_ >= 0 && i < at; ++i)
    columns_[static_cast<std::size_t>(i)].state = std::max(columns_[static_cast<std::size_t>(i)].state, last_state_);
  if (at >= last_column_) {
    last_column_ = at;
    last_state_ = s.state;
  }
  Column& c = columns_[static_cast<std::size_t>(at)];
  if (std::isnan(s.snr_db)) c.snr_break = true;
  else widen(c.snr_lo, c.snr_hi, s.snr_db);
  if (!std::isnan(s.ber)) widen(c.ber_lo, c.ber_hi, s.ber);
  if (!std::isnan(s.uncor)) {
    c.uncor += s.uncor;
    c.any_uncor = true;
  }
  c.state = std::max(c.state, s.state);
}

void TrendColumns::add_event(double t_s, std::string_view text) {
  if (events_.size() < kMaxEvents) events_.push_back({t_s, std::string(text)});
  else ++events_left_out_;
}

void draw_trend(const TrendColumns& data, const TrendText& words) {
  begin(colour::black);
  text(8, 2, words.title, colour::white);
  text(8, 13, words.stats, colour::light_grey);

  const auto& cols = data.columns();
  const TimeUnit unit = time_unit(data.t1() - data.t0());
  // Clock times alone do not say which day: the title gives the first one.
  std::string utc_title = "time [UTC]";
  if (words.utc_origin_s) {
    const auto start = static_cast<std::time_t>(std::floor(data.t0() + *words.utc_origin_s));
    std::tm tm{};
    char day[32];
    if (gmtime_r(&start, &tm) && std::strftime(day, sizeof day, " from %Y-%m-%d", &tm) > 0) utc_title += day;
  }
  const Axis time = words.utc_origin_s
                        ? Axis{data.t0() + *words.utc_origin_s, data.t1() + *words.utc_origin_s, false, utc_title, true}
                        : Axis{data.t0() / unit.seconds, data.t1() / unit.seconds, false, unit.label};

  // SNR
  double snr_lo = std::numeric_limits<double>::infinity(), snr_hi = -snr_lo;
  bool uncor_mode = false, any_ber = false;
  for (const auto& c : cols) {
    if (!std::isnan(c.snr_lo)) {
      snr_lo = std::min(snr_lo, static_cast<double>(c.snr_lo));
      snr_hi = std::max(snr_hi, static_cast<double>(c.snr_hi));
    }
    uncor_mode = uncor_mode || c.any_uncor;
    any_ber = any_ber || !std::isnan(c.ber_lo);
  }
  if (!std::isfinite(snr_lo)) {
    snr_lo = 0;
    snr_hi = 15;
  }
  const auto [s_lo, s_hi] = fixed_y(round_range(snr_lo, snr_hi));
  // A panel on the time axis with its ticks; the band of each column is
  // lo..hi when `band` gives one.
  auto panel = [&](Rect area, Axis y, auto band, int c) {
    const Panel p(area, time, std::move(y));
    p.frame();
    p.y_ticks();
    p.x_ticks(false);
    for (int i = 0; i < kTrendColumns; ++i) {
      double lo = 0, hi = 0;
      if (band(cols[static_cast<std::size_t>(i)], lo, hi)) p.column_band(i, lo, hi, c);
    }
    return p;
  };
  using Column = TrendColumns::Column;
  const Panel snr = panel({kLeft, 36, kRight, 166}, {s_lo, s_hi, false, "SNR [dB]"},
                          [](const Column&, double&, double&) { return false; }, 0);
  draw_snr(snr, cols);

  // BER, or uncorrectable blocks per second
  const Rect err_area{kLeft, 186, kRight, 316};
  const double column_s = (data.t1() - data.t0()) / kTrendColumns;
  Panel err(err_area, time, {});
  if (uncor_mode && !any_ber) {
    double hi = 0;
    for (const auto& c : cols) hi = std::max(hi, c.uncor / column_s);
    const auto [u_lo, u_hi] = round_range(0, std::max(hi, 1.0));
    err = panel(err_area, {u_lo, u_hi, false, "UNCOR [blocks/s]"},
                [column_s](const Column& c, double& lo, double& hi) {
                  lo = 0;
                  hi = c.uncor / column_s;
                  return c.any_uncor;
                },
                colour::light_red);
  } else {
    const auto [b_lo, b_hi] = ber_range(cols);
    err = panel(err_area, {b_lo, b_hi, true, "BER"},
                [](const Column& c, double& lo, double& hi) {
                  lo = c.ber_lo;
                  hi = c.ber_hi;
                  return !std::isnan(c.ber_lo);
                },
                colour::light_cyan);
  }

  // Status band with the time axis under it
  const Panel band({kLeft, 336, kRight, 352}, time, {0, 1, false, "status"});
  band.frame();
  for (int i = 0; i < kTrendColumns; ++i) {
    const State s = cols[static_cast<std::size_t>(i)].state;
    if (s == State::None) continue;
    setfillstyle(1, state_colour(s));
    bar(kLeft + i, band.area().top, kLeft + i, band.area().bottom);
  }
  text(kLeft - 3 - 4 - 3 * kCharSize, band.area().top - kCharSize - 4, "status", colour::white);
  band.x_ticks(true, colour::light_grey, -1);
  draw_events(data, {&snr, &err}, band, 384);
  legend(462);
}

}  // namespace charts
