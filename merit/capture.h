// The capture map: lock or no lock over a grid of carrier offset (tuned off
// the carrier by Δf) × symbol-rate error (the programmed rate off by ε),
// several tries a cell; and the reach read from it, the largest |Δf| and |ε|
// that lock in at least 95 % of the tries.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace merit {

inline constexpr double kCaptureRate = 0.95;

// n values evenly from -span to +span (one value: 0).
std::vector<double> symmetric_axis(double span, int n);

struct CaptureCell {
  double offset_mhz = 0, error_ppm = 0;
  int tries = 0, locked = 0;
  double rate() const { return tries > 0 ? static_cast<double>(locked) / tries : 0.0; }
};

// Cells row by row: offsets.size() × errors.size(), the offset varying fastest.
struct CaptureMap {
  std::vector<double> offsets_mhz, errors_ppm;
  std::vector<CaptureCell> cells;
  const CaptureCell& at(std::size_t offset, std::size_t error) const { return cells[error * offsets_mhz.size() + offset]; }
};

// Along the row of the error nearest 0, the largest |Δf| out to which every
// cell on both sides of the centre locks often enough; along the column of
// the offset nearest 0, the same for |ε|. Nothing when the centre itself does
// not lock often enough.
struct CaptureReach {
  std::optional<double> offset_mhz, error_ppm;
};
CaptureReach capture_reach(const CaptureMap& map);

std::string capture_json(const CaptureMap& map, const CaptureReach& reach, int tries, int timeout_ms);

}  // namespace merit
