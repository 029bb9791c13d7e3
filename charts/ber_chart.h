// The BER curve picture: bit-error rate on a log scale against Es/N0, with a
// theoretical curve, the measured points of each series (a counted rate as
// a filled dot, a bound from too few errors as an open one), the QEF rate
// across the panel and a threshold marker per code rate.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace charts {

struct BerMark {
  double esn0_db = 0;
  double ber = 0;
  bool bound = false;  // an upper bound, not a counted rate
};

struct BerSeries {
  std::string name;  // the legend's text
  std::vector<BerMark> points;
};

struct BerChart {
  std::string title;
  std::vector<std::pair<double, double>> theory;   // (Es/N0, BER) of the channel
  std::string theory_name;
  double qef_ber = 0;                              // drawn across the panel
  std::vector<std::pair<double, std::string>> thresholds;  // Es/N0 markers, labelled
  std::vector<BerSeries> series;
};

// Draws the picture on the surface (charts::save writes it).
void draw_ber_chart(const BerChart& chart);

}  // namespace charts
