#include "app/sweep.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/noui_setup.h"
#include "app/plot.h"
#include "app/progress.h"
#include "app/report.h"
#include "charts/spectrum_chart.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "platform/screen/keyboard.h"
#include "platform/files/output.h"
#include "platform/runtime/signals.h"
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

// The device a failed transfer left flagged, as the no-UI set-up names it;
// empty when every device answers.
std::string failed_device() {
  char line[64] = "";
  // A synthesizer that never locks tunes nothing: what the demodulator finds
  // then is no carrier's reading. One that locked late is no fault.
  if (unlock_error == 1 && with_active_pll([](auto& d) { return d.is_lock(); }) != 0) unlock_error = 0;
  if (iic_error == 1) std::snprintf(line, sizeof line, "the bus stopped working");
  else if (link_no_ack == 1) std::snprintf(line, sizeof line, "demodulator 0x%x does not respond", demod_adr);
  else if (tu_no_ack == 1)
    std::snprintf(line, sizeof line, "tuner 0x%x does not respond",
                  with_active_pll([](auto& d) { return static_cast<unsigned>(d.adr_byte); }));
  else if (unlock_error == 1)
    std::snprintf(line, sizeof line, "tuner 0x%x does not lock",
                  with_active_pll([](auto& d) { return static_cast<unsigned>(d.adr_byte); }));
  return line;
}

std::string range_text(const spectrum::Range& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%g..%g MHz by %g MHz", r.start_mhz, r.stop_mhz, r.step_mhz);
  return buf;
}

// One CSV row, written whole and flushed, so that a reader of a pipe or a
// file never sees half a row, even when the run is stopped.
void put_row(const std::string& row) {
  std::fwrite(row.data(), 1, row.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool not_stopped() { return platform::stop_signal() == 0; }

}  // namespace

int run_spectrum(const Options& o, int iic_bus_speed) {
  const bool blind = o.mode == Options::Mode::Blindscan;
  if (const int status = check_picture_path(o.png)) return status;
  if (!o.sweep_csv.empty() && !platform::can_create(o.sweep_csv))
    return say(3, o.sweep_csv + ": cannot write (" + std::strerror(errno) + ")");
  if (const int s = set_up_module(o, iic_bus_speed); s != 0) return s;
  const spectrum::Range& range = o.spectrum_range;
  const double synth_step = with_active_pll([](auto& d) { return d.show_stepf(); }) / 1e6;
  if (range.step_mhz < synth_step - 1e-9) {
    char line[96];
    std::snprintf(line, sizeof line, "the step must be at least the synthesizer's %g MHz", synth_step);
    return say(2, std::string(blind ? "--blindscan" : "--sweep") + ": " + line);
  }

  // --sweep-csv: the blind scan's sweep, kept as --sweep prints it.
  std::FILE* kept = nullptr;
  if (!o.sweep_csv.empty()) {
    std::vector<std::FILE*> files;
    std::string error;
    if (!platform::create_outputs({o.sweep_csv}, &files, &error)) return say(3, error);
    kept = files[0];
  }
  std::FILE* const kept_file = kept;  // closed at the end even after a failed write
  auto keep_row = [&kept](const std::string& row) {
    if (kept && !platform::output_written(kept, std::fprintf(kept, "%s\n", row.c_str()))) kept = nullptr;
    if (kept) std::fflush(kept);
  };
  keep_row(spectrum::csv_header());
  if (!blind) put_row(spectrum::csv_header());
  int failed = 0;
  const int steps = range.steps();
  int done = 0;
  const auto pts = spectrum::sweep(range, [&](const spectrum::Point& p) {
    if (p.failed()) ++failed;
    if (!blind) put_row(spectrum::csv_row(p));
    keep_row(spectrum::csv_row(p));
    ++done;
    char line[64];
    std::snprintf(line, sizeof line, "sweep %.3f MHz, %d%%", p.mhz, steps > 0 ? done * 100 / steps : 100);
    progress(line);
    platform::key_pending();  // lets a script's sim and shot lines run
    return not_stopped();
  });
  std::vector<spectrum::Found> found;
  bool failed_tries = false;
  std::vector<std::vector<spectrum::Point>> looks;
  if (blind) {
    // A device that fails during the tries ends them: what it would answer
    // is no "no lock", so the peak being tried and those after it get no row.
    std::string lost;
    if (not_stopped()) {
      found = spectrum::blind_scan(
          pts,
          [&] {
            platform::key_pending();
            lost = failed_device();
            return lost.empty() && not_stopped();
          },
          &looks, [](int n, int m) { progress("blind scan: peak " + std::to_string(n) + " of " + std::to_string(m)); });
    }
    put_row(spectrum::found_header());
    for (const auto& f : found) put_row(spectrum::found_row(f));
    if (lost.empty()) lost = failed_device();  // during the last try
    if (!lost.empty()) {
      clear_progress();
      std::fflush(stdout);
      say(1, "--blindscan: " + lost + "; the peaks left were not tried");
      failed_tries = true;
    }
  }
  clear_progress();
  if (kept_file) platform::close_output(kept_file);

  int status = failed_tries ? 1 : 0;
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
