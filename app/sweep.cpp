#include "app/sweep.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/noui_setup.h"
#include "app/plot.h"
#include "app/report.h"
#include "charts/spectrum_chart.h"
#include "globals/lifetime.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "spectrum/blindscan.h"
#include "spectrum/sweep.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace app {
namespace {

std::vector<charts::SpectrumMark> marks_of(const std::vector<spectrum::Found>& found) {
  std::vector<charts::SpectrumMark> out;
  for (const auto& f : found) out.push_back({f.mhz, f.sr_msps, f.cr, f.snr_db, f.locked});
  return out;
}

std::string range_text(const spectrum::Range& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%g..%g MHz by %g MHz", r.start_mhz, r.stop_mhz, r.step_mhz);
  return buf;
}

}  // namespace

int run_spectrum(const Options& o, int iic_bus_speed) {
  const bool blind = o.mode == Options::Mode::Blindscan;
  if (const int status = check_picture_path(o.png)) return status;
  if (const int s = set_up_module(o, iic_bus_speed); s != 0) return s;
  const spectrum::Range& range = o.spectrum_range;
  const double synth_step = with_active_pll([](auto& d) { return d.show_stepf(); }) / 1e6;
  if (range.step_mhz < synth_step - 1e-9) {
    char line[96];
    std::snprintf(line, sizeof line, "the step must be at least the synthesizer's %g MHz", synth_step);
    return say(2, std::string(blind ? "--blindscan" : "--sweep") + ": " + line);
  }

  if (!blind) std::printf("%s\n", spectrum::csv_header().c_str());
  int failed = 0;
  const auto pts = spectrum::sweep(range, [&](const spectrum::Point& p) {
    if (p.failed()) ++failed;
    if (!blind) std::printf("%s\n", spectrum::csv_row(p).c_str());
    platform::key_pending();  // lets a script's sim and shot lines run
    return true;
  });
  std::vector<spectrum::Found> found;
  std::vector<std::vector<spectrum::Point>> looks;
  if (blind) {
    found = spectrum::blind_scan(
        pts,
        [] {
          platform::key_pending();
          return true;
        },
        &looks);
    std::printf("%s\n", spectrum::found_header().c_str());
    for (const auto& f : found) std::printf("%s\n", spectrum::found_row(f).c_str());
  }
  std::fflush(stdout);

  int status = 0;
  if (failed > 0) {
    say(1, std::to_string(failed) + " of " + std::to_string(pts.size()) + " sweep rows failed");
    status = 1;
  }
  if (!o.png.empty()) {
    int locked = 0;
    for (const auto& f : found) locked += f.locked;
    std::string title = (blind ? "Blind scan " : "Sweep ") + range_text(range);
    if (blind) title += ": " + std::to_string(locked) + " of " + std::to_string(found.size()) + " peaks locked";
    // The picture shows the closer looks where the scan took them.
    charts::draw_spectrum(title, spectrum_trace(spectrum::with_looks(pts, looks)), marks_of(found), blind);
    if (!save_picture(o.png)) return 3;
  }
  return status;
}

}  // namespace app
