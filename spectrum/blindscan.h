// The blind scan: every peak region of a sweep looked at again, swept finer
// with the demodulator's filter narrowed to the finer step, so that carriers
// side by side part and each one's edges are measured. Each peak of that
// closer look is tried in turn: the tuner goes to it, the symbol rate to
// what its width implies and the rates around it as far as the width is
// uncertain, every code rate enabled; once the demodulator captures, the
// edges of the rates that capture give the symbol rate (their middle) and
// the carrier offset gives the frequency. The carriers found are then taken
// away from the closer look, and what stands out of the rest (a weak carrier
// on a strong one's shoulder) is tried too.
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

// Scans the sweep's peaks (see above); the rows lowest first. keep_going()
// is asked between tries and between the points of a closer look; false
// stops the scan with what was found so far. A device failure during a try
// (an error flag of the bus, the tuner or the demodulator set) ends the scan
// without that try's row.
// The code-rate enables are put back as they were; the symbol rate and the
// tuner are left on the last try.
// The closer looks it took go to *looks, each one's points in frequency
// order. on_peak(n, m) is told before the n-th of the sweep's m peak regions
// is scanned (n from 1).
std::vector<Found> blind_scan(const std::vector<Point>& sweep, const std::function<bool()>& keep_going = {},
                              std::vector<std::vector<Point>>* looks = nullptr,
                              const std::function<void(int, int)>& on_peak = {});

// The sweep with the closer looks in place of its own points where they
// looked, the finest where they overlap: the spectrum as the scan saw it.
std::vector<Point> with_looks(const std::vector<Point>& sweep, std::vector<std::vector<Point>> looks);

// The CSV: header "mhz,sr_msps,cr,snr_db,locked,lock_ms" and one row a peak.
std::string found_header();
std::string found_row(const Found& f);

}  // namespace spectrum
