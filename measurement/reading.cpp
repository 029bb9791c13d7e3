#include "measurement/reading.h"

#include <cstring>

#include "globals/settings.h"
#include "globals/status_boards.h"

namespace measurement {
namespace {

// Kinds of a board cell (ui/board.h): 0 text, 1..6 whole numbers (2, 4 and 6
// shown in hex), 7 floating, -1 never written.
constexpr int kText = 0, kFloating = 7;

const char* text_of(const board& b, int cell) {
  if (b.p_type[cell] != kText) return nullptr;
  return b.p_val_str + static_cast<std::size_t>(cell) * (b.value_max_char + 1);
}

// A number cell; empty when the cell holds text (a placeholder) or nothing.
double number_of(const board& b, int cell) {
  const int kind = b.p_type[cell];
  if (kind == kFloating) return b.p_double[cell];
  if (kind == 2 || kind == 4 || kind == 6) return static_cast<double>(static_cast<uint32_t>(b.p_l_val[cell]));
  if (kind >= 1 && kind <= 5) return static_cast<double>(b.p_l_val[cell]);
  return kEmpty;
}

// A flag cell: its "yes" text 1, its "no" text 0, anything else empty.
int flag_of(const board& b, int cell, const char* yes, const char* no) {
  const char* t = text_of(b, cell);
  if (!t) return -1;
  if (std::strcmp(t, yes) == 0) return 1;
  if (std::strcmp(t, no) == 0) return 0;
  return -1;
}

}  // namespace

Reading read_boards(double t_s) {
  Reading r;
  r.t_s = t_s;
  r.rx_mhz = number_of(sig_inf, 0);
  r.offset_mhz = number_of(sig_inf, 1);
  r.sr_msps = number_of(sig_inf, 2);
  if (const char* cr = text_of(sig_inf, 3); cr && std::strchr(cr, '/')) r.cr = cr;
  r.snr_db = number_of(sig_inf, 4);
  if (err_sw == 0) {
    r.ber = number_of(sig_inf, 5);
  } else {
    r.uncor = number_of(sig_inf, 6);
    r.efs = number_of(sig_inf, 7);
  }
  r.car = flag_of(stat, 0, "LOCK", "UNLOCK");
  r.fsync = flag_of(stat, 1, "LOCK", "UNLOCK");
  r.prf = flag_of(stat, 2, "FOUND", "UNFOUND");
  r.agc1 = number_of(stat, 3);
  r.agc2 = number_of(stat, 4);
  const double ip0 = number_of(stat, 5);
  r.ip0 = has(ip0) ? static_cast<int>(ip0) : -1;
  return r;
}

}  // namespace measurement
