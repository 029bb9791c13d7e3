#include "globals/status_boards.h"

inline namespace status_boards {
// Program-lifetime objects: one translation unit, so sig_inf is built first.
board sig_inf(8, 13, 9, 1, 430, 10, 0);
board stat(6, 13, 9, 1, 430, 260, 0);
}  // namespace status_boards

namespace {

constexpr const char* stat_names[6] = {"   CAR    :", "   FSYNC  :", "   PRF    :",
                                       "   AGC1   :", "   AGC2   :", "   IP0    :"};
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
  for (int i = 0; i < 6; ++i) stat.wr_value(i, "--- ");
  for (int i = 0; i < 8; ++i) sig_inf.wr_value(i, "----");
}
