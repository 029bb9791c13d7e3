// The input level in dBm from the AGC: a calibration file of AGC1 readings
// against the level at the module's input, read back by piecewise-linear
// interpolation, and the choice of a sweep's steps that make one.
//
// The file is CSV with a header line and one point a line:
//   agc1,level_dbm
//   19.2,-60.0
//   ...
// Both columns strictly monotonic (AGC1 falls as the level rises on the
// usual front end; either way round is taken, as long as it keeps its way),
// at least two points. A reading outside the AGC1 span the points cover has
// no level: a placeholder, never an extrapolation.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace merit {

inline constexpr const char* kLevelCalHeader = "agc1,level_dbm";

struct LevelPoint {
  double agc1 = 0;
  double level_dbm = 0;
};

class LevelCal {
 public:
  // The points of a file: false with "FILE:LINE: why" for the first fault.
  static bool parse(const std::string& text, const std::string& file, LevelCal* out, std::string* error);
  // The level for an AGC1 reading; NaN outside the points' span (or for NaN).
  double level_dbm(double agc1) const;
  const std::vector<LevelPoint>& points() const { return points_; }

 private:
  std::vector<LevelPoint> points_;
};

// Reads and parses the file at path; false with one line naming it.
bool read_level_cal(const std::string& path, LevelCal* out, std::string* error);

// The run's calibration (--level-cal), or none: the level is then no
// quantity of the run at all.
void use_level_cal(std::optional<LevelCal> cal);
bool level_calibrated();
// The run's level for an AGC1 reading: NaN without a calibration or outside it.
double input_level_dbm(double agc1);

// One step of a level sweep: the level set and the mean AGC readings there.
struct LevelStep {
  double level_dbm = 0;
  double agc1 = 0, agc2 = 0;
  bool kept = false;  // one of the calibration's points
};

// The AGC1 must move at least this much a dB between two steps for the
// stretch to be calibrated (a quarter of the slope a front end shows well
// inside its range): where it flattens into the floor or saturates, a
// reading no longer tells the level.
inline constexpr double kMinAgcSlope = 1.0;  // counts per dB
// Nor is a step whose mean AGC1 lies this close to the register's ends
// (-128, 127) kept: its readings are cut off there, and the level beyond it
// reads the same.
inline constexpr double kAgc1EndMargin = 4.0;
// A stretch over which AGC1 moves less than this in all is the readings'
// noise (a mean of 32 readings wanders by a few tenths of a count), not a
// front end that follows the level.
inline constexpr double kMinAgcSpan = 10.0;  // counts

// Marks the steps the calibration keeps: the longest run of consecutive
// steps (in order of level) between each two of which AGC1 moves the same
// way by at least kMinAgcSlope a dB, none of them within kAgc1EndMargin of
// the register's ends, AGC1 moving at least kMinAgcSpan over it. Returns how
// many are kept (0, or at least 2).
int choose_points(std::vector<LevelStep>& steps);

// The calibration file of the kept steps, in order of level.
std::string level_cal_csv(const std::vector<LevelStep>& steps);

// A level a sweep steps through: FROM to TO in steps of STEP dB (either way
// round), TO included when the steps land on it.
std::vector<double> sweep_levels(double from_dbm, double to_dbm, double step_db);

}  // namespace merit
