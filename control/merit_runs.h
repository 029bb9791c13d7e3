// The figures of merit measured on the module as it stands: the QEF
// threshold of the carrier tuned, repeated acquisitions timed, and the capture
// map around the carrier. The no-UI modes set the module up and then run
// these; the instrument runs them on the served bench. Each one only drives
// the module and counts: progress lines, files and pictures are the caller's.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "merit/capture.h"
#include "merit/channel.h"
#include "merit/level.h"
#include "merit/threshold.h"

namespace merit_runs {

// The CSV headers: the thresholds, the BER points, the tries, the cells.
inline constexpr const char* kThresholdHeader =
    "rx_mhz,sr_msps,cr,threshold_esn0_db,threshold_ebn0_db,standard_esn0_db,loss_db,points";
inline constexpr const char* kPointsHeader = "rx_mhz,cr,esn0_db,errors,bits,ber,bound,locked";
inline constexpr const char* kTriesHeader = "try,lock_ms,locked";
inline constexpr const char* kCaptureHeader = "offset_mhz,error_ppm,tries,locked,rate";

// How long a try waits for frame lock unless told otherwise; a capture try
// less, since the model locks within about 100 ms well above its threshold.
inline constexpr int kLockTimeoutMs = 3000;
inline constexpr int kCaptureTimeoutMs = 500;

// A line of progress for the caller to show (or not).
using Progress = std::function<void(const std::string&)>;

// Milliseconds from clock time from_us to the first look that shows frame
// lock, within timeout_ms; empty when none does (or a signal stops it).
std::optional<double> lock_after(uint64_t from_us, int timeout_ms);
// What a device failure the error flags show is, "" when none.
std::string device_failed();

// The frequency a retune comes from: 950 MHz, or 2150 MHz near 950.
double away_hz(double target_hz);

struct ThresholdResult {
  double mhz = 0, msps = 0;
  std::string cr;
  double threshold_db = 0;
  std::vector<merit::BerPoint> points;
};

// The threshold of the carrier the module is tuned to (mhz names it): frame
// lock within timeout_ms, the code rate found, then the search with the
// channel stepping the Es/N0. The error counter is left counting Viterbi byte
// errors. "" with *out filled; else why, as "1500.300 MHz: no lock within
// 3000 ms" or "1500.300 MHz 3/4: <the search's error>" ("stopped" on a signal).
std::string find_threshold_here(double mhz, merit::Channel& channel, int timeout_ms, const Progress& progress,
                                ThresholdResult* out);
// A BER curve of the carrier tuned: frame lock and the code rate as above,
// then one counted point at each Es/N0 the channel is set to, in order (a
// point where lock is lost is one with locked false). *out has no threshold.
std::string ber_curve_here(double mhz, merit::Channel& channel, const std::vector<double>& esn0_db, int timeout_ms,
                           const Progress& progress, ThresholdResult* out);
std::string threshold_csv(const std::vector<ThresholdResult>& results);
std::string points_csv(const std::vector<ThresholdResult>& results);

// n acquisitions of target_hz (start_up_rxf is the tuning's), each a retune
// from away_hz or a Hard Reset, timed from the tuning message. Stops at a
// device failure, *why then "try K: what failed"; at a stop signal with the
// tries so far.
std::vector<std::optional<double>> lock_tries(int n, bool by_reset, double target_hz, int timeout_ms,
                                              const Progress& progress, std::string* why);
std::string tries_csv(const std::vector<std::optional<double>>& times);

struct CaptureGrid {
  double offset_mhz = 8, ppm = 1000;
  int offsets = 15, errors = 15, tries = 5;
};
// The map around carrier_hz at rate_sps (start_up_rxf and the symbol rate
// are the tries'; the caller puts them back). Stops at a device failure or a
// rate that cannot be programmed, *why then saying which.
merit::CaptureMap capture_map(double carrier_hz, double rate_sps, const CaptureGrid& grid, int timeout_ms,
                              const Progress& progress, std::string* why);
std::string cells_csv(const merit::CaptureMap& map);

// The AGCs are read this many times a step, kLevelReadGapMs apart, after
// kLevelSettleMs for the channel and the AGC loops to settle; a sweep first
// gives the tuner's lock-up and the AGCs kLevelFirstSettleMs.
inline constexpr int kLevelReads = 32;
inline constexpr int kLevelReadGapMs = 2;
inline constexpr int kLevelSettleMs = 50;
inline constexpr int kLevelFirstSettleMs = 200;
// The --level-sweep defaults: dBm from, to, and the step in dB.
inline constexpr double kLevelFromDbm = -70, kLevelToDbm = -10, kLevelStepDb = 1;

// The level sweep of the carrier tuned: the channel set to each level in
// turn, the AGCs' means there into *steps (the calibration's points not yet
// chosen). "" when every step was read or a stop signal ended it early; else
// why, the channel's own reason or "at -40.00 dBm: <the device failure>".
std::string level_steps_here(const std::vector<double>& levels, merit::Channel& channel, const Progress& progress,
                             std::vector<merit::LevelStep>* steps);
// Why steps (choose_points found fewer than 2) calibrate nothing.
std::string no_calibrated_stretch(const std::vector<merit::LevelStep>& steps);

}  // namespace merit_runs
