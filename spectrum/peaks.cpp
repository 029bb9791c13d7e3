#include "spectrum/peaks.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace spectrum {

double floor_db(const std::vector<Point>& points) {
  std::vector<double> p;
  for (const auto& pt : points)
    if (!pt.failed()) p.push_back(pt.power_db);
  if (p.empty()) return 0;
  // The lowest level the band holds for three points running (a single
  // point may dip with the noise).
  double lowest = p.front();
  for (std::size_t i = 0; i < p.size(); ++i) {
    double run = p[i];
    if (i + 2 < p.size()) {
      std::array<double, 3> w{p[i], p[i + 1], p[i + 2]};
      std::sort(w.begin(), w.end());
      run = w[1];
    }
    lowest = std::min(lowest, run);
  }
  std::vector<double> sorted = p;
  const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 5);
  std::nth_element(sorted.begin(), at, sorted.end());
  // A fifth of the band on the floor: the level below which a fifth of the
  // points lie is the floor, steadier than any single stretch. A band
  // occupied end to end has its floor only in the gaps left (at its ends,
  // say): there that level stands on the carriers, well over the lowest.
  return *at - lowest > clear_of_floor_db ? lowest : *at;
}

namespace {

// The half-height point between i (above half) and j (below), interpolated.
double cross(const std::vector<double>& mhz, const std::vector<double>& e, int i, int j, double half) {
  const double t = (e[i] - half) / (e[i] - e[j]);
  return mhz[i] + t * (mhz[j] - mhz[i]);
}

// The peak of the points a..b; its sides may look one point beyond (the dip
// that parts it from a neighbour).
Peak measure(const std::vector<double>& mhz, const std::vector<double>& e, int a, int b) {
  int top = a;
  for (int i = a; i <= b; ++i)
    if (e[i] > e[top]) top = i;
  const double half = e[top] / 2;
  const int n = static_cast<int>(mhz.size());
  Peak pk;
  pk.height_db = 10 * std::log10(1 + e[top]);
  const int first = std::max(a - 1, 0), last = std::min(b + 1, n - 1);
  int i = top;
  while (i > first && e[i - 1] >= half) --i;
  if (i == 0) {
    pk.cut_low = true;
    pk.left_mhz = mhz[0];
  } else if (i == first && e[i] >= half && i < top) {
    pk.split_low = true;
    pk.left_mhz = mhz[i];
  } else {
    pk.left_mhz = cross(mhz, e, i, i - 1, half);
  }
  int j = top;
  while (j < last && e[j + 1] >= half) ++j;
  if (j == n - 1) {
    pk.cut_high = true;
    pk.right_mhz = mhz[n - 1];
  } else if (j == last && e[j] >= half && j > top) {
    pk.split_high = true;
    pk.right_mhz = mhz[j];
  } else {
    pk.right_mhz = cross(mhz, e, j, j + 1, half);
  }
  pk.width_mhz = pk.right_mhz - pk.left_mhz;
  pk.centre_mhz = (pk.left_mhz + pk.right_mhz) / 2;
  return pk;
}

}  // namespace

std::vector<Peak> find_peaks_in(const std::vector<double>& mhz, const std::vector<double>& e, double clear,
                                double dip) {
  const int n = static_cast<int>(std::min(mhz.size(), e.size()));
  std::vector<Peak> out;
  int i = 0;
  while (i < n) {
    if (e[i] < clear) {
      ++i;
      continue;
    }
    int end = i;
    while (end + 1 < n && e[end + 1] >= clear) ++end;
    // Split the run where it dips below `dip` of the smaller of the heights
    // on either side: two carriers side by side.
    int seg = i;
    double high = e[i], low = e[i];
    int low_at = i;
    for (int k = i + 1; k <= end; ++k) {
      if (low < dip * high && e[k] * dip > low) {
        out.push_back(measure(mhz, e, seg, low_at));
        seg = low_at + 1;
        high = low = e[k];
        low_at = k;
      } else if (e[k] > high) {
        high = low = e[k];
        low_at = k;
      } else if (e[k] < low) {
        low = e[k];
        low_at = k;
      }
    }
    out.push_back(measure(mhz, e, seg, end));
    i = end + 1;
  }
  return out;
}

std::vector<Peak> find_peaks(const std::vector<Point>& pts) {
  const double floor = floor_db(pts);
  // Power above the floor, linear: 0 on the floor, the carrier's density
  // (as the filter sees it) on a carrier.
  std::vector<double> mhz, e;
  for (const auto& p : pts) {
    mhz.push_back(p.mhz);
    e.push_back(p.failed() ? 0 : std::max(0.0, std::pow(10, (p.power_db - floor) / 10) - 1));
  }
  return find_peaks_in(mhz, e, std::pow(10, clear_of_floor_db / 10) - 1, 0.5);
}

}  // namespace spectrum
