#include "spectrum/peaks.h"

#include <algorithm>
#include <cmath>

namespace spectrum {

double floor_db(const std::vector<Point>& points) {
  std::vector<double> p;
  for (const auto& pt : points)
    if (!pt.failed()) p.push_back(pt.power_db);
  if (p.empty()) return 0;
  const auto at = p.begin() + static_cast<std::ptrdiff_t>(p.size() / 5);
  std::nth_element(p.begin(), at, p.end());
  return *at;
}

namespace {

// The half-height point between i (above half) and j (below), interpolated.
double cross(const std::vector<Point>& pts, const std::vector<double>& e, int i, int j, double half) {
  const double t = (e[i] - half) / (e[i] - e[j]);
  return pts[i].mhz + t * (pts[j].mhz - pts[i].mhz);
}

Peak measure(const std::vector<Point>& pts, const std::vector<double>& e, int a, int b) {
  int top = a;
  for (int i = a; i <= b; ++i)
    if (e[i] > e[top]) top = i;
  const double half = e[top] / 2;
  const int n = static_cast<int>(pts.size());
  Peak pk;
  pk.height_db = 10 * std::log10(1 + e[top]);
  int i = top;
  while (i > 0 && i > a - 1 && e[i - 1] >= half) --i;
  if (i == 0) {
    pk.cut_low = true;
    pk.left_mhz = pts[0].mhz;
  } else {
    pk.left_mhz = cross(pts, e, i, i - 1, half);
  }
  int j = top;
  while (j < n - 1 && j < b + 1 && e[j + 1] >= half) ++j;
  if (j == n - 1) {
    pk.cut_high = true;
    pk.right_mhz = pts[n - 1].mhz;
  } else {
    pk.right_mhz = cross(pts, e, j, j + 1, half);
  }
  pk.width_mhz = pk.right_mhz - pk.left_mhz;
  pk.centre_mhz = (pk.left_mhz + pk.right_mhz) / 2;
  return pk;
}

}  // namespace

std::vector<Peak> find_peaks(const std::vector<Point>& pts) {
  const double floor = floor_db(pts);
  const int n = static_cast<int>(pts.size());
  // Power above the floor, linear: 0 on the floor, the carrier's density
  // (as the filter sees it) on a carrier.
  std::vector<double> e(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    e[i] = pts[i].failed() ? 0 : std::max(0.0, std::pow(10, (pts[i].power_db - floor) / 10) - 1);
  const double clear = std::pow(10, clear_of_floor_db / 10) - 1;

  std::vector<Peak> out;
  int i = 0;
  while (i < n) {
    if (e[i] < clear) {
      ++i;
      continue;
    }
    int end = i;
    while (end + 1 < n && e[end + 1] >= clear) ++end;
    // Split the run where it dips below half of the smaller of the heights
    // on either side: two carriers side by side.
    int seg = i;
    double high = e[i], low = e[i];
    int low_at = i;
    for (int k = i + 1; k <= end; ++k) {
      if (low < high / 2 && e[k] > 2 * low) {
        out.push_back(measure(pts, e, seg, low_at));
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
    out.push_back(measure(pts, e, seg, end));
    i = end + 1;
  }
  return out;
}

}  // namespace spectrum
