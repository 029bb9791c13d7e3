#include "globals/status_boards.h"

#include <cstring>

#include "globals/settings.h"

inline namespace status_boards {
// Program-lifetime objects: one translation unit, so sig_inf is built first.
board sig_inf(8, 13, 9, 1, 430, 10, 0);
board stat(6, 13, 9, 1, 430, 260, 0);
}  // namespace status_boards

namespace {

constexpr const char* stat_names[6] = {"   CAR    :", "   FSYNC  :", "   PRF    :",
                                       "   AGC1   :", "   AGC2   :", "   IP0    :"};
constexpr const char* stat_placeholder = "--- ";
constexpr const char* sig_inf_placeholder = "----";
// The Information cells a pass measures; 0 (Rx Frequency) and 2 (Symbol
// Rate) show what the tool was set to.
constexpr int sig_inf_measured[] = {1, 3, 4, 5, 6, 7};
constexpr int symbol_rate_cell = 2;

bool withheld = false;

constexpr const char* sig_inf_names[8] = {"Rx Frequency:", "offset [MHz]:", "Symbol Rate :", " Code Rate  :",
                                          "   SNR  [dB]:", "   VBER     :", "   UNCOR    :", "Er Free Sec :"};

}  // namespace

void board_setting() {
  stat.config_board(30, 10, 10, 10, 10, 3, 5, 5);
  sig_inf.config_board(30, 10, 10, 10, 10, 5, 5, 5);
  stat.set_title("Status", 0);
  sig_inf.set_title("Information", 0);
  for (int i = 0; i < 6; ++i) stat.set_name(i, stat_names[i]);
  for (int i = 0; i < 8; ++i) sig_inf.set_name(i, sig_inf_names[i]);
  stat.dsp_board();
  sig_inf.dsp_board();
  for (int i = 0; i < 6; ++i) stat.wr_value(i, stat_placeholder);
  for (int i = 0; i < 8; ++i) sig_inf.wr_value(i, sig_inf_placeholder);
}

void withhold_readings() {
  if (withheld) return;
  withheld = true;
  for (int i = 0; i < 6; ++i) stat.wr_value(i, stat_placeholder);
  for (int i : sig_inf_measured) sig_inf.wr_value(i, sig_inf_placeholder);
  sig_inf.wr_value(symbol_rate_cell, symb_rate / 1000000.0, 4);
}

void readings_resumed() { withheld = false; }

bool readings_withheld() { return withheld; }

bool shows_placeholder(const board& b, int cell) {
  if (cell < 0 || cell >= b.total_item || !b.p_type || !b.p_val_str) return false;
  if (b.p_type[cell] != 0) return false;  // a number, or nothing written yet
  const char* text = b.p_val_str + static_cast<std::size_t>(cell) * (b.value_max_char + 1);
  return std::strcmp(text, stat_placeholder) == 0 || std::strcmp(text, sig_inf_placeholder) == 0;
}
