/*
 * Carries out the instrument's commands on the demodulator, the synthesizer and the set-up files,
 * and gathers what the answers are made of. Functions that can fail return a reason, which is
 * empty when all went well. The bus routines leave trouble in shared error flags, and
 * failed_device() turns these into text once the transfers are over. Sweeps and figures of merit
 * disturb the tuning, so they run inside with_tuning_restored(). The figures go there through
 * run_figure(), which also puts back the start-up frequency and the frequency shown.
 */
#include "instrument/actions.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "control/merit_runs.h"
#include "control/startup.h"
#include "files/config_file.h"
#include "globals/data_out.h"
#include "globals/lifetime.h"
#include "globals/reading.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/errors.h"
#include "i2c/iic.h"
#include "i2c/lpt.h"
#include "menus/file_menu.h"
#include "menus/mode_menus.h"
#include "menus/spectrum_screen.h"
#include "menus/tuner_menu.h"
#include "monitor/averages.h"
#include "monitor/measure.h"
#include "platform/files/number_text.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/signals.h"
#include "platform/screen/graphics.h"
#include "spectrum/blindscan.h"
#include "spectrum/sweep.h"
#include "stv0299/bulk.h"
#include "stv0299/readback.h"
#include "stv0299/stv0299.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"
#include "ui/panel.h"

namespace instrument {
namespace {

// Given to rd_stv() in place of an error handler, so that a failed read is told by the return code
// and the caller words its own message.
void ignore_code(int) {}

// What failed on the bus since a command's transfers began, as --sweep says
// it; empty when nothing did.
std::string failed_device() {
  // The flags are tested in a fixed order and only the first one set is named: the bus, then the
  // demodulator, then the tuner. The array stays an empty string when none is 1, which callers
  // take as success.
  char line[64] = "";
  if (iic_error == 1) std::snprintf(line, sizeof line, "the bus stopped working");
  else if (link_no_ack == 1) std::snprintf(line, sizeof line, "demodulator 0x%x does not respond", demod_adr);
  else if (tu_no_ack == 1)
    std::snprintf(line, sizeof line, "tuner 0x%x does not respond",
                  with_active_pll([](auto& d) { return static_cast<unsigned>(d.adr_byte); }));
  return line;
}

}  // namespace

measurement::Reading current_reading() { return reading::latest(); }

bool front_panel_free() { return select_depth() == 1; }

bool started_up() { return start_up_progress().main_menu; }

bool identity_read() { return start_up_progress().identity_read; }

bool start_up_tuned() { return start_up_progress().tuned; }

// Rounds to whole kHz before tuning: 1234.5678 MHz is 1234567.8 kHz, which becomes 1234568 kHz,
// and send_rxf() gets 1234568000 Hz.
std::string tune_mhz(double mhz) {
  // The form's digits: whole kHz.
  if (send_rxf(std::round(mhz * 1e3) * 1e3) != 0) return "the synthesizer did not take the frequency";
  return failed_device();  // the error handlers record a transfer nobody acknowledged
}

std::string set_symbol_rate(double baud) {
  if (set_symbolr_told(std::round(baud)) != 0) return "the master clock cannot hold this symbol rate";
  return failed_device();
}

// What the register map says the tool owns; the chip's own registers and the
// unnamed ones it never writes are refused.
bool register_writable(int addr) { return addr >= 0 && addr < kRegisterCount && !s0299::register_at(addr).read_only; }

// Changes the shadow first, because wr_stv() sends the byte from data[addr], and takes the change
// back if the chip refuses it. addr indexes the shadow unchecked, so the caller must have asked
// register_writable() before.
std::string write_register(int addr, int value) {
  const unsigned char before = data[addr];
  data[addr] = static_cast<unsigned char>(value);
  // The bus routines index the buffer by sub-address.
  const int r = wr_stv(data, static_cast<unsigned char>(addr), 1, demod_adr, demod_no_ack);
  if (r != 0) {
    // Refused: the command has no effect, so the recovery's rewrite of every
    // register does not bring in later a byte the client was told failed.
    data[addr] = before;
    return "the demodulator did not acknowledge";
  }
  // The write goes out even when the value is the same, but the log gets a line only for a change.
  if (data[addr] != before) data_out::eventf("reg 0x%02x=0x%02x", addr, data[addr]);
  return "";
}

std::string read_register(int addr, int* value) {
  unsigned char b[stv0299_shadow_size] = {};  // indexed by sub-address, as the bus routines fill it
  if (rd_stv(b, static_cast<unsigned char>(addr), 1, demod_adr, ignore_code) != 0) return "the demodulator does not answer";
  *value = b[addr];
  return "";
}

std::string read_all_registers(unsigned char* bytes) {
  if (rd_stv(bytes, 0x00, kRegisterCount, demod_adr, ignore_code) != 0) return "the demodulator does not answer";
  return "";
}

void copy_shadow(unsigned char* bytes) { std::memcpy(bytes, data, kRegisterCount); }

// The settings are put back before the chip is reset, so that wr_all() afterwards sends the start
// values and not the ones just left. The tuning follows once the registers are written.
std::string reset_to_start_up() {
  builtin_start_settings();
  default_set();
  data_out::event("hard-reset");
  n_reset(100, 10);
  platform::wait_ms(10);
  wr_all();
  platform::wait_ms(1);
  clr_vber();
  if (!tune_start_up_frequency()) return "unknown synthesizer type";
  sig_inf.wr_value(2, symb_rate / 1000000.0, 4);
  data_out::eventf("tune %.3f", start_up_rxf / 1000000.0);
  data_out::eventf("sr %.6f", symb_rate / 1000000.0);
  return failed_device();
}

std::string save_setup(const std::string& file) {
  if (wr_demodf(file.c_str()) != 0) return "cannot store " + file;
  data_out::eventf("save %s", file.c_str());
  return "";
}

std::string load_setup(const std::string& file) {
  if (!is_file_exist(file.c_str())) return "no set-up " + file;
  if (rd_demodf(file.c_str()) != 0) return "cannot load " + file;
  data_out::eventf("load %s", file.c_str());
  // As the File form's Load: reset, every register, the saved frequency.
  n_reset(1, 1);
  platform::wait_ms(1500);
  wr_all();
  sig_inf.wr_value(2, symb_rate / 1000000.0, 4);
  // Tunes the saved frequency, then shows what the synthesizer object reports, which can differ
  // from the request by the tuning step.
  with_active_pll([](auto& d) {
    d.direct(start_up_rxf);
    sig_inf.wr_value(0, d.rd_rxfrq() / 1000000.0, 3);
  });
  return failed_device();
}

double current_rx_mhz() {
  // The setting as asked for, as the board shows it (the readings give the
  // tuned step, from which their offset is measured).
  if (const double shown = shown_rx_mhz(); measurement::has(shown)) return shown;
  return with_active_pll([](auto& d) { return d.rd_rxfrq(); }) / 1e6;
}

double current_symbol_rate_baud() { return symb_rate; }

std::optional<std::string> sweep_csv(const std::string& range_text, bool blind, std::string* why) {
  spectrum::Range range;
  const double synth_step = with_active_pll([](auto& d) { return d.show_stepf(); }) / 1e6;
  if (!range_text.empty() && !spectrum::parse_range(range_text, synth_step, range, *why)) return std::nullopt;
  // An empty text skips the parser, so the default range is checked against the synthesizer here
  // too. The 1e-9 lets a step equal to the synthesizer's pass when the two doubles differ in their
  // last digits.
  if (range.step_mhz < synth_step - 1e-9) {
    char line[96];
    std::snprintf(line, sizeof line, "the step must be at least the synthesizer's %g MHz", synth_step);
    *why = line;
    return std::nullopt;
  }
  std::string out;
  why->clear();
  // The sweep and the blind scan both run inside this call, so a return from the lambda, early or
  // not, ends with the tuning put back.
  with_tuning_restored([&] {
    const auto pts = spectrum::sweep(range);
    // all_of() is true for an empty vector, so emptiness is tested first; a sweep without points
    // goes on to the header row.
    if (!pts.empty() && std::all_of(pts.begin(), pts.end(), [](const spectrum::Point& p) { return p.failed(); })) {
      *why = "every sweep row failed";
      const std::string device = failed_device();
      if (!device.empty()) *why += ": " + device;
      return;
    }
    if (!blind) {
      out = spectrum::csv_header() + "\n";
      for (const auto& p : pts) out += spectrum::csv_row(p) + "\n";
      return;
    }
    out = spectrum::found_header() + "\n";
    for (const auto& f : spectrum::blind_scan(pts)) out += spectrum::found_row(f) + "\n";
  });
  return out;
}

namespace {

// A figure's run with the module put back: the tuning and the symbol rate as
// a sweep leaves them, and the frequency a retune or a reset starts from.
// False with *why at once when a device has failed already: nothing to ask it.
// The log tells of it (`what`), since the monitoring passes wait for its end.
bool run_figure(const std::string& what, const std::function<void()>& figure, std::string* why) {
  if (device_failure()) {
    *why = failed_device();
    return false;
  }
  data_out::event(what.c_str());
  data_out::passes_pause();  // the log writes out what it holds before the figure's long wait
  // start_up_rxf is saved because threshold_csv() sets it to the carrier it is given, and later
  // resets and retunes would otherwise start from there.
  const double start_up = start_up_rxf, shown = shown_rx_mhz();
  with_tuning_restored(figure);
  start_up_rxf = start_up;
  if (measurement::has(shown)) show_rx(shown * 1e6);  // the tries showed theirs
  // True says that the figure ran, not that it succeeded; its own failure is left in *why.
  return true;
}

// The frequency tuned, in whole Hz, as the tries tune it.
double tuned_hz() { return std::round(current_rx_mhz() * 1e6); }

}  // namespace

std::optional<std::string> threshold_csv(std::optional<double> mhz, std::optional<double> baud, const SimChange& sim,
                                         const SimEsN0& esn0_now, std::string* why) {
  std::optional<std::string> csv;
  const int source = err_src(), period = noe();
  const bool ran = run_figure(
      "threshold",
      [&] {
        if (baud && set_symbolr(*baud) != 0) {
          *why = "the master clock cannot hold this symbol rate";
          return;
        }
        if (mhz) {
          // tune_start_up_frequency() takes its target from start_up_rxf, so a carrier given by
          // the caller goes in there, in whole Hz; run_figure() puts the old value back.
          start_up_rxf = std::round(*mhz * 1e6);
          tune_start_up_frequency();
        }
        const double label = mhz ? *mhz : current_rx_mhz();
        // NAN means that nothing can tell the present Es/N0, and then no restoring is tried below.
        const double before = esn0_now ? esn0_now() : NAN;
        auto channel = merit::make_sim_channel(sim);
        merit_runs::ThresholdResult r;
        *why = merit_runs::find_threshold_here(label, *channel, merit_runs::kLockTimeoutMs, {}, &r);
        if (std::isfinite(before)) {
          char back[48];
          // 17 significant digits are enough for a double to be read back as exactly the same
          // value.
          std::snprintf(back, sizeof back, "esn0 %.17g", before);
          std::string ignored;
          sim(back, &ignored);
        }
        // The return above for a refused symbol rate comes before the search has touched the error
        // counter, so restoring it here is enough.
        err_src(source);
        noe(period);
        if (why->empty()) csv = merit_runs::threshold_csv({r});
      },
      why);
  return ran ? csv : std::nullopt;
}

std::optional<std::string> lock_tries_csv(int n, bool by_reset, std::string* why) {
  std::optional<std::string> csv;
  run_figure(
      "lock-stats " + std::to_string(n) + (by_reset ? " reset" : " retune"),
      [&] {
        const auto times = merit_runs::lock_tries(n, by_reset, tuned_hz(), merit_runs::kLockTimeoutMs, {}, why);
        if (why->empty() && platform::stop_signal() != 0) *why = "stopped";  // the tries so far are no figure
        if (!why->empty()) return;
        // A try without a lock is an entry without a value. One lock among them is enough for a
        // CSV, in which the failed tries keep their rows.
        if (std::none_of(times.begin(), times.end(), [](const auto& t) { return t.has_value(); })) {
          *why = "no try locked within " + std::to_string(merit_runs::kLockTimeoutMs) + " ms";
          return;
        }
        csv = merit_runs::tries_csv(times);
      },
      why);
  // The result of run_figure() is not needed: if it refuses, the lambda never ran and csv is still
  // empty.
  return csv;
}

std::optional<std::string> capture_csv(const merit_runs::CaptureGrid& grid, std::string* why) {
  std::optional<std::string> csv;
  run_figure(
      "capture " + std::to_string(grid.offsets) + "x" + std::to_string(grid.errors) + "x" + std::to_string(grid.tries),
      [&] {
        const auto map =
            merit_runs::capture_map(tuned_hz(), symb_rate, grid, merit_runs::kCaptureTimeoutMs, {}, why);
        if (why->empty() && platform::stop_signal() != 0) *why = "stopped";
        if (!why->empty()) return;
        if (std::none_of(map.cells.begin(), map.cells.end(), [](const auto& c) { return c.locked > 0; })) {
          *why = "no try locked within " + std::to_string(merit_runs::kCaptureTimeoutMs) + " ms";
          return;
        }
        csv = merit_runs::cells_csv(map);
      },
      why);
  return csv;
}

std::optional<std::string> level_cal_csv(double from_dbm, double to_dbm, double step_db, const SimChange& sim,
                                         const std::function<double()>& level_now, std::string* why) {
  std::optional<std::string> csv;
  run_figure(
      "level-sweep " + platform::fixed(from_dbm, 2) + ":" + platform::fixed(to_dbm, 2) + ":" +
          platform::fixed(step_db, 2),
      [&] {
        const double before = level_now ? level_now() : NAN;
        platform::wait_ms(merit_runs::kLevelFirstSettleMs);
        auto channel = merit::make_sim_channel(sim);
        std::vector<merit::LevelStep> steps;
        *why = merit_runs::level_steps_here(merit::sweep_levels(from_dbm, to_dbm, step_db), *channel, {}, &steps);
        // Put back before the checks below, so that a failed or stopped sweep also gives the level
        // back.
        if (std::isfinite(before)) {
          char back[48];
          std::snprintf(back, sizeof back, "level %.17g", before);
          std::string ignored;
          sim(back, &ignored);
        }
        if (why->empty() && platform::stop_signal() != 0) *why = "stopped";
        if (!why->empty()) return;
        if (merit::choose_points(steps) < 2) {
          *why = merit_runs::no_calibrated_stretch(steps);
          return;
        }
        csv = merit::level_cal_csv(steps);
      },
      why);
  return csv;
}

std::optional<std::string> screen_png(std::string* why) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = platform::kScreenWidth;
  image.height = platform::kScreenHeight;
  // The framebuffer holds one palette index per pixel, so the image is written as a colour-mapped
  // PNG with the palette beside it.
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = platform::kColours;
  std::array<png_color, platform::kColours> map{};
  for (int i = 0; i < platform::kColours; ++i) {
    // A palette entry is 0xRRGGBB: for 0xAA5500 the shifts and the cut to a byte give 0xAA, 0x55
    // and 0x00.
    map[i].red = static_cast<png_byte>(platform::kPalette[i] >> 16);
    map[i].green = static_cast<png_byte>(platform::kPalette[i] >> 8);
    map[i].blue = static_cast<png_byte>(platform::kPalette[i]);
  }
  png_alloc_size_t size = 0;
  // With a null buffer libpng only works out the size the image needs; the second call below
  // writes into a string of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, platform::framebuffer(), platform::kScreenWidth, map.data())) {
    *why = image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, platform::framebuffer(), platform::kScreenWidth,
                                 map.data())) {
    *why = image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

std::optional<std::string> setup_file_name(const std::string& name) {
  // Length and characters are settled before the buffer is filled; letters and digits alone keep
  // dots and path separators out of the file name.
  if (name.empty() || name.size() > 8) return std::nullopt;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  char buf[16] = {};
  std::snprintf(buf, sizeof buf, "%s", name.c_str());
  // chk_cnf_fname() works on buf, and buf is what gets returned, so the extension comes from
  // there. A name of 8 with .cnf and the terminator takes 13 of the 16 bytes.
  if (chk_cnf_fname(buf) != 0) return std::nullopt;  // "last", "default"
  return std::string(buf);
}

std::string setup_catalogue() {
  char names[cnf_list_max * cnf_slot_size] = {};
  const int n = get_cnf_list(names);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    out += '"' + std::string(&names[i * cnf_slot_size]) + '"';
  }
  return out.empty() ? "\"\"" : out;
}

AverageLengths average_lengths() {
  // With the tuner's AFC on, the offset average is emptied before every pass.
  return {ave_snr.length(), vber_ave.length(), afc_sw == 1 ? 1 : off_ave.length()};
}

int counting_period_ms() { return get_ect_time(); }

bool device_failure() { return iic_error == 1 || link_no_ack == 1 || tu_no_ack == 1; }

bool line_test_passes() { return interf_chk() == 0; }

bool identity_check_passes() {
  unsigned char b[stv0299_shadow_size] = {};
  // A failed read fails the check too; the byte is compared only after a read that worked.
  return rd_stv(b, 0x00, 1, demod_adr, ignore_code) == 0 && b[0] == 0xA1;
}

std::string device_identity() {
  char id[48];
  // The mask keeps the identity to two hex digits, whatever the higher bits of the int hold.
  std::snprintf(id, sizeof id, "STV0299 %02X+%s", demod_name & 0xFF, pll_type != 0 ? "SP5659" : "SP5055");
  return id;
}

}  // namespace instrument
