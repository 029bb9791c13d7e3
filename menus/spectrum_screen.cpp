#include "menus/spectrum_screen.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "charts/spectrum_chart.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "menus/menu_common.h"
#include "menus/mode_menus.h"
#include "menus/tuner_menu.h"
#include "monitor/measure.h"
#include "monitor/recovery.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "spectrum/blindscan.h"
#include "spectrum/sweep.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"
#include "ui/panel.h"

namespace {

constexpr int kEnter = 13;
constexpr int kEsc = 27;
constexpr int kF2 = platform::scan::kF1 + 1;
constexpr double kFloorGuessDb = 0, kTopGuessDb = 25;  // the live chart's range before the sweep is known

constexpr int kTitleY = 4;
constexpr int kInfoY = charts::kSpectrumArea.bottom + 26;
constexpr int kListY = kInfoY + 16;
constexpr int kHelpY = 468;

// The symbol rate and the tuner as the user left them.
struct Before {
  double symb_rate;
  int car_frq;
  int ch_idx, ch_idx_bak;
  double row0_rx;
  double dir_frq;
};

Before remember() {
  return with_active_pll([](auto& d) {
    return Before{symb_rate, car_frq, d.ch_idx, d.ch_idx_bak, d.dbs_ch[0].rx_f, d.dir_frq};
  });
}

void restore(const Before& b) {
  set_symbolr(b.symb_rate);
  with_active_pll([&](auto& d) {
    d.dbs_ch[0].rx_f = b.row0_rx;
    if (b.ch_idx != 0) d.ch_no(b.ch_idx);
    else d.direct(b.row0_rx);
    d.ch_idx_bak = b.ch_idx_bak;
    d.dir_frq = b.dir_frq;
  });
  car_frq = b.car_frq;
}

void line(int y, const std::string& s, int colour) {
  setfillstyle(1, charts::colour::black);
  bar(0, y - 1, platform::kScreenWidth - 1, y + 8);
  charts::text(8, y, s, colour);
}

// Esc, read if it is pending; other keys pending are read and dropped.
bool esc_pressed() {
  bool esc = false;
  while (platform::key_pending()) {
    const int k = platform::key_read();
    if (k == 0) platform::key_read();
    else if (k == kEsc) esc = true;
  }
  return esc;
}

struct Screen {
  spectrum::Range range;
  std::vector<spectrum::Point> points;
  std::vector<charts::SpectrumMark> marks;
  int current = 0;
  bool stopped = false;  // Esc ended the sweep before the end of the range
  double stopped_at = 0;  // MHz, the last step swept then

  std::string title() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Spectrum  %g..%g MHz by %g MHz", range.start_mhz, range.stop_mhz, range.step_mhz);
    if (stopped)
      std::snprintf(buf, sizeof buf, "Spectrum  %g..%g MHz by %g MHz, stopped by Esc (range to %g MHz)", range.start_mhz,
                    stopped_at, range.step_mhz, range.stop_mhz);
    return buf;
  }

  void sweep() {
    cleardevice();
    charts::text(8, kTitleY, title(), charts::colour::white);
    line(kHelpY, "Sweeping ...   Esc: stop", charts::colour::light_grey);
    const charts::Panel p = charts::spectrum_panel(range.start_mhz, range.stop_mhz, kFloorGuessDb, kTopGuessDb);
    std::pair<double, double> last{NAN, NAN};
    points = spectrum::sweep(range, [&](const spectrum::Point& pt) {
      const std::pair<double, double> now{pt.mhz, pt.failed() ? NAN : pt.power_db};
      charts::spectrum_segment(p, last, now);
      last = now;
      if (!esc_pressed()) return true;
      stopped = pt.mhz < range.stop_mhz - 1e-9;
      stopped_at = pt.mhz;
      return false;
    });
  }

  // A device that fails during the tries stops them, as Esc does.
  static bool device_failed() { return iic_error == 1 || link_no_ack == 1 || tu_no_ack == 1; }

  void scan() {
    line(kHelpY, "Trying the peaks ...   Esc: stop", charts::colour::light_grey);
    for (const auto& f : spectrum::blind_scan(points, [] { return !esc_pressed() && !device_failed(); }))
      marks.push_back({f.mhz, f.sr_msps, f.cr, f.snr_db, f.locked});
  }

  // The chart fitted to what was measured, the marks and the list.
  void show() const {
    cleardevice();
    charts::text(8, kTitleY, title(), charts::colour::white);
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& pt : points)
      if (!pt.failed()) lo = std::min(lo, pt.power_db), hi = std::max(hi, pt.power_db);
    if (!std::isfinite(lo)) lo = kFloorGuessDb, hi = kTopGuessDb;
    const auto [y_lo, y_hi] = charts::spectrum_db_range(lo, hi);
    const charts::Panel p = charts::spectrum_panel(range.start_mhz, range.stop_mhz, y_lo, y_hi);
    std::pair<double, double> last{NAN, NAN};
    for (const auto& pt : points) {
      const std::pair<double, double> now{pt.mhz, pt.failed() ? NAN : pt.power_db};
      charts::spectrum_segment(p, last, now);
      last = now;
    }
    charts::spectrum_marks(p, marks, current);
    // The caution line where the main screen shows it: the monitoring that
    // would draw it pauses while this screen is up.
    if (device_failed()) show_device_cautions();
    if (marks.empty()) {
      line(kInfoY, "No transponder found", charts::colour::light_red);
      line(kHelpY, "Esc: back", charts::colour::light_grey);
      return;
    }
    // What the list below does not say: which of them is marked, and what
    // Enter does with it (the list marks its row with ">").
    {
      const charts::SpectrumMark& m = marks[static_cast<std::size_t>(current)];
      char info[96];
      std::snprintf(info, sizeof info, "transponder %d of %zu: Enter tunes to %.3f MHz, %.3f MS/s", current + 1,
                    marks.size(), m.mhz, m.sr_msps);
      line(kInfoY, info, charts::colour::white);
    }
    int y = kListY;
    for (std::size_t i = 0; i < marks.size() && y < kHelpY - 12; ++i, y += 10) {
      const bool now = static_cast<int>(i) == current;
      const int colour = now ? charts::colour::white : marks[i].locked ? charts::colour::light_green : charts::colour::light_red;
      charts::text(16, y, (now ? "> " : "  ") + charts::mark_text(marks[i]), colour);
    }
    line(kHelpY, "Left/Right: transponder   Enter: tune to it   Esc: back", charts::colour::light_grey);
  }

  // Left/Right move, Enter picks (true), Esc leaves (false).
  bool choose() {
    while (true) {
      const int k = platform::key_read();
      if (k == kEsc) return false;
      if (k == kEnter && !marks.empty()) return true;
      if (k != 0) continue;
      const int scan = platform::key_read();
      const int n = static_cast<int>(marks.size());
      if (n == 0) continue;
      if (scan == platform::scan::kRight) current = (current + 1) % n;
      else if (scan == platform::scan::kLeft) current = (current + n - 1) % n;
      else continue;
      show();
    }
  }
};

}  // namespace

void spectrum_key(int scan_code) {
  if (scan_code == kF2 && select_depth() >= 1 && form_depth() == 0) spectrum_screen();
}

void with_tuning_restored(const std::function<void()>& f) {
  const Before before = remember();
  f();
  restore(before);
}

void spectrum_screen() {
  const SelectionLevel screen_up;  // the front panel is in use while it is up
  const ScreenSnapshot screen_before;
  const Before before = remember();
  Screen s;
  s.sweep();
  s.scan();
  s.show();
  const bool tune = s.choose();
  screen_before.put_back();
  if (!tune) {
    restore(before);
    return;
  }
  // As the Symb Rate and Frequency forms set them, to the digits they show.
  const auto& m = s.marks[static_cast<std::size_t>(s.current)];
  set_symbolr_told(std::round(m.sr_msps * 1e4) * 100);
  send_rxf(std::round(m.mhz * 1e3) * 1e3);
}
