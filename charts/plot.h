// A small plotting layer on the tool's own graphics surface (640x480, the 16
// palette colours, the 8x8 font, filled bars only): panels with an x and a y
// axis, linear or logarithmic, ticks at round values with labels and units,
// polylines, per-column min/max bands, vertical markers with labels and
// titles. Pictures are saved with the screenshot writer.
//
//   charts::begin(0);                                   // opens and clears the surface
//   charts::Panel p({64, 40, 627, 190}, {0, 600, false, "time [s]"}, {0, 20, false, "SNR [dB]"});
//   p.frame(); p.y_ticks(); p.x_ticks(true);
//   p.polyline(points, colour::yellow);
//   charts::save("trend.png", &error);
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace charts {

// Palette indices, by their names.
namespace colour {
inline constexpr int black = 0, blue = 1, green = 2, cyan = 3, red = 4, magenta = 5, brown = 6, light_grey = 7,
                     dark_grey = 8, light_blue = 9, light_green = 10, light_cyan = 11, light_red = 12,
                     light_magenta = 13, yellow = 14, white = 15;
}

inline constexpr int kCharSize = 8;  // the font's cell, pixels

// Pixel rectangle, both corners inclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

struct Axis {
  double lo = 0, hi = 1;  // shown range; a log axis needs 0 < lo < hi
  bool log = false;
  std::string label;  // with its unit, "SNR [dB]"
  bool clock = false;  // values are UTC seconds since 1970: ticks at round clock times, "HH:MM:SS"
};

// Round tick values inside [lo, hi]: steps of 1, 2 or 5 times a power of ten,
// at most max_ticks of them (at least two when the range allows).
std::vector<double> linear_ticks(double lo, double hi, int max_ticks);
// Decades inside [lo, hi] (every second or third one when there are many).
std::vector<double> log_ticks(double lo, double hi, int max_ticks);
// A tick's text: as few decimals as the step needs ("0.5", "20"); on a log
// axis the exponent form ("1e-3").
std::string tick_text(double value, double step, bool log);
// A range widened to round values that holds [lo, hi] with a little room; a
// flat range gets a span of its own.
std::pair<double, double> round_range(double lo, double hi);

// A y scale the user fixed (--ymin, --ymax) for the power or the SNR chart, so
// that two pictures compare by eye; an end left unset keeps its automatic
// value. fixed_y applies it to an automatic range.
void set_fixed_y(std::optional<double> lo, std::optional<double> hi);
std::pair<double, double> fixed_y(std::pair<double, double> automatic);

// Opens the surface (if it is not open) and clears it to background.
void begin(int background);
// Text with its top-left corner at (x, y); centred on x when centre is true.
void text(int x, int y, const std::string& s, int colour, bool centre = false);
// A straight line of pixels, by filled 1x1 bars (the surface has no line call).
void line(int x0, int y0, int x1, int y1, int colour);
bool save(const std::string& path, std::string* error);

class Panel {
 public:
  Panel(Rect area, Axis x, Axis y);

  const Rect& area() const { return area_; }

  // Pixel of a value, clamped to the panel; a log axis clamps values <= 0 to lo.
  int x_px(double x) const;
  int y_px(double y) const;

  // Face and border.
  void frame(int face = colour::black, int border = colour::light_grey) const;
  // Ticks with their labels, and grid lines across the face (grid -1: none).
  // The y axis's label stands above the panel's top-left corner (the font
  // does not turn), the x axis's under the tick labels at the right.
  void y_ticks(int colour = colour::light_grey, int grid = colour::dark_grey) const;
  void x_ticks(bool labels, int colour = colour::light_grey, int grid = colour::dark_grey) const;
  // Joins the points in order; x and y in axis units; a point whose y is NaN
  // breaks the line.
  void polyline(const std::vector<std::pair<double, double>>& points, int colour) const;
  // A filled vertical span per pixel column, from lo to hi in y units
  // (columns counted from the panel's left edge; NaN skips the column).
  void column_band(int column, double lo, double hi, int colour) const;
  // A vertical dotted line across the panel at x.
  void marker(double x, int colour) const;

 private:
  double frac_x(double x) const;
  double frac_y(double y) const;
  Rect area_;
  Axis x_, y_;
};

}  // namespace charts
