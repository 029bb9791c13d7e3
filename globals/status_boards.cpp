#include "globals/status_boards.h"

#include <cstdio>
#include <cstring>

#include "globals/reading.h"
#include "globals/settings.h"
#include "merit/level.h"

inline namespace status_boards {
// Program-lifetime objects: one translation unit, so sig_inf is built first.
board sig_inf(8, 13, 9, 1, 430, 10, 0);
board stat(6, 13, 9, 1, 430, 260, 0);
}  // namespace status_boards

namespace {

constexpr const char* stat_names[7] = {"   CAR    :", "   FSYNC  :", "   PRF    :", "   AGC1   :",
                                       "   AGC2   :", "   IP0    :", "   LEVEL  :"};
constexpr const char* stat_placeholder = "--- ";
constexpr const char* sig_inf_placeholder = "----";
// The Information cells a pass measures; rx and symbol_rate show what the
// tool was set to.
constexpr Info sig_inf_measured[] = {Info::offset, Info::code_rate, Info::snr, Info::vber, Info::uncor, Info::error_free};

bool withheld = false;
bool seen = true;
bool held = false;

constexpr const char* sig_inf_names[8] = {"Rx Frequency:", "offset [MHz]:", "Symbol Rate :", " Code Rate  :",
                                          "   SNR  [dB]:", "   VBER     :", "   UNCOR    :", "Er Free Sec :"};

char fmt_whole[] = "%3.0f";
char fmt_mhz[] = "%3.2f";

// The Status board's rows: the level's only with a calibration.
bool with_level() { return merit::level_calibrated(); }
int stat_rows() { return with_level() ? 7 : 6; }

int at(Info cell) { return static_cast<int>(cell); }
// The level's row stands under AGC2, IP0 below it.
int at(Stat cell) {
  if (!with_level()) return static_cast<int>(cell);
  if (cell == Stat::level) return static_cast<int>(Stat::ip0);
  if (cell == Stat::ip0) return static_cast<int>(Stat::level);
  return static_cast<int>(cell);
}

// Where each number cell's quantity stands in the reading.
double& number_in(Info cell) {
  auto& r = reading::cells();
  switch (cell) {
    case Info::rx: return r.rx_mhz;
    case Info::offset: return r.offset_mhz;
    case Info::symbol_rate: return r.sr_msps;
    case Info::snr: return r.snr_db;
    case Info::vber: return r.ber;
    case Info::uncor: return r.uncor;
    case Info::error_free:
    case Info::code_rate: break;  // text: never asked
  }
  // Reached for error_free, which the count overload of show stores here.
  return r.efs;
}

// Where each flag cell's quantity stands (the AGC cells hold numbers: never asked).
int& flag_in(Stat cell) {
  auto& r = reading::cells();
  switch (cell) {
    case Stat::car: return r.car;
    case Stat::fsync: return r.fsync;
    case Stat::prf: return r.prf;
    case Stat::ip0:
    case Stat::agc1:
    case Stat::agc2:
    case Stat::level: break;
  }
  return r.ip0;
}

// A flag's text: its "yes" 1, its "no" 0, anything else empty.
int flag_value(Stat cell, const char* text) {
  // prf has its own pair of words. The match is exact, so "LOCK" shown in the prf cell is stored
  // as -1, not 1.
  const bool lock = cell != Stat::prf;
  if (std::strcmp(text, lock ? "LOCK" : "FOUND") == 0) return 1;
  if (std::strcmp(text, lock ? "UNLOCK" : "UNFOUND") == 0) return 0;
  return -1;
}

void clear_stat(Stat cell) {
  if (cell == Stat::level && !with_level()) return;
  if (seen && !held) stat.wr_value(at(cell), stat_placeholder);
  auto& r = reading::cells();
  if (cell == Stat::agc1) r.agc1 = reading::kEmpty;
  else if (cell == Stat::agc2) r.agc2 = reading::kEmpty;
  else if (cell != Stat::level) flag_in(cell) = -1;
}

// The level cell from an AGC1 reading (the reading's level_dbm follows
// AGC1 by itself).
void show_level(double agc1) {
  if (!with_level() || !seen || held) return;
  const double dbm = merit::input_level_dbm(agc1);
  if (!reading::has(dbm)) {
    stat.wr_value(at(Stat::level), stat_placeholder);
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBm", dbm);
  stat.wr_value(at(Stat::level), text);
}

}  // namespace

void board_setting() {
  if (stat.total_item != stat_rows()) stat.set_item_count(stat_rows());
  stat.config_board(30, 10, 10, 10, 10, 3, 5, 5);
  sig_inf.config_board(30, 10, 10, 10, 10, 5, 5, 5);
  stat.set_title("Status", 0);
  sig_inf.set_title("Information", 0);
  for (int i = 0; i < stat_rows(); ++i) stat.set_name(at(static_cast<Stat>(i)), stat_names[i]);
  for (int i = 0; i < 8; ++i) sig_inf.set_name(i, sig_inf_names[i]);
  stat.dsp_board();
  sig_inf.dsp_board();
  for (int i = 0; i < stat_rows(); ++i) clear_stat(static_cast<Stat>(i));
  for (int i = 0; i < 8; ++i) show_placeholder(static_cast<Info>(i));
}

namespace {
double (*tuned_rx_mhz)() = nullptr;
double shown_rx = reading::kEmpty;
}

void record_tuned_rx(double (*tuned_mhz)()) { tuned_rx_mhz = tuned_mhz; }

double shown_rx_mhz() { return shown_rx; }

void show(Info cell, double value) {
  if (seen && !held) {
    if (cell == Info::rx) sig_inf.wr_value(at(cell), value, 3);
    else if (cell == Info::offset) sig_inf.wr_value(at(cell), value, fmt_mhz);
    else if (cell == Info::symbol_rate) sig_inf.wr_value(at(cell), value, 4);
    else sig_inf.wr_value(at(cell), value, 1);  // snr, vber
  }
  // The Rx cell may show the frequency asked for; the reading holds the one
  // tuned, from which the offset is measured.
  number_in(cell) = cell == Info::rx && tuned_rx_mhz ? tuned_rx_mhz() : value;
  if (cell == Info::rx) shown_rx = value;
}

void show(Info cell, long count) {
  // The board keeps 32 bits; the reading holds what the cell shows.
  const auto shown = static_cast<int32_t>(count);
  if (seen && !held) {
    if (cell == Info::uncor) sig_inf.wr_value(at(cell), static_cast<int>(shown));
    else sig_inf.wr_value(at(cell), static_cast<long>(shown));
  }
  number_in(cell) = shown;
}

void show(Info cell, const char* text) {
  if (seen && !held) sig_inf.wr_value(at(cell), text);
  reading::cells().cr = std::strchr(text, '/') ? text : "";
}

void show(Stat cell, const char* text) {
  if (seen && !held) stat.wr_value(at(cell), text);
  flag_in(cell) = flag_value(cell, text);
}

void show(Stat cell, double value) {
  if (cell == Stat::level) return;  // written from AGC1's
  if (seen && !held) stat.wr_value(at(cell), value, fmt_whole);
  (cell == Stat::agc1 ? reading::cells().agc1 : reading::cells().agc2) = value;
  if (cell == Stat::agc1) show_level(value);
}

void show(Stat cell, int bit) {
  if (seen && !held) stat.wr_value(at(cell), bit);
  reading::cells().ip0 = bit;
}

void show_placeholder(Info cell) {
  if (seen && !held) sig_inf.wr_value(at(cell), sig_inf_placeholder);
  if (cell == Info::code_rate) reading::cells().cr = "";
  else number_in(cell) = reading::kEmpty;
}

void show_rx(double hz) { show(Info::rx, hz / 1000000.0); }

void show_symbol_rate(double sps) { show(Info::symbol_rate, sps / 1000000.0); }

void show_symbol_rate() { show_symbol_rate(symb_rate); }

void boards_unseen() { seen = false; }

void hold_boards(bool hold) { held = hold; }

void withhold_readings() {
  if (withheld) return;
  withheld = true;
  for (int i = 0; i < stat_rows(); ++i) clear_stat(static_cast<Stat>(i));
  for (Info cell : sig_inf_measured) show_placeholder(cell);
  show_symbol_rate();
  reading::withheld();  // every output withholds with the boards
}

void readings_resumed() { withheld = false; }

bool readings_withheld() { return withheld; }

// Judges by the text stored in the board, not by the reading. A cell out of range, or a board
// without its arrays, counts as showing no placeholder.
bool shows_placeholder(const board& b, int cell) {
  if (cell < 0 || cell >= b.total_item || !b.p_type || !b.p_val_str) return false;
  if (b.p_type[cell] != 0) return false;  // a number, or nothing written yet
  // Cell texts lie end to end, each with room for value_max_char characters and a NUL: with a
  // value_max_char of 10, cell 2 starts at byte 22.
  const char* text = b.p_val_str + static_cast<std::size_t>(cell) * (b.value_max_char + 1);
  return std::strcmp(text, stat_placeholder) == 0 || std::strcmp(text, sig_inf_placeholder) == 0;
}
