// The blind scan: every peak of a sweep tried in turn. The tuner goes to the
// peak, the symbol rate to what its width suggests, every code rate enabled;
// the rates (and, if need be, frequencies) around the estimate are tried as
// far as the demodulator's capture window needs; once it captures, the edges
// of the rates that capture give the symbol rate (their middle) and the
// carrier offset gives the frequency.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "spectrum/peaks.h"
#include "spectrum/sweep.h"

namespace spectrum {

struct Found {
  double mhz = 0;
  double sr_msps = 0;
  bool locked = false;   // the Viterbi decoder locked; cr, snr_db and lock_ms are known
  std::string cr;        // "3/4"
  double snr_db = 0;
  int lock_ms = 0;       // from the last tuning to lock
  Peak peak;
};

// The demodulator's capture window, as the search steps through it: a
// frequency within capture_mhz of the oscillator, a symbol rate within
// capture_fraction of the carrier's.
inline constexpr double capture_mhz = 5;
inline constexpr double capture_fraction = 0.03;

// Tries each peak of the sweep (see above), lowest first. keep_going() is
// asked between tries; false stops the scan with what was found so far.
// The code-rate enables are put back as they were; the symbol rate and the
// tuner are left on the last try. on_peak(n, m) is told before the n-th of
// the m peaks is tried (n from 1).
std::vector<Found> blind_scan(const std::vector<Point>& sweep, const std::function<bool()>& keep_going = {},
                              const std::function<void(int, int)>& on_peak = {});

// The CSV: header "mhz,sr_msps,cr,snr_db,locked,lock_ms" and one row a peak.
std::string found_header();
std::string found_row(const Found& f);

}  // namespace spectrum
