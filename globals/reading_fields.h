// The reading's fields, one row each: the one list the log's columns, the
// instrument's FETC? answer and one-value queries, the metrics page's gauges,
// the measurement summary and the JSON lines are all made from. A new
// quantity is a member of reading::Reading and a row here.
#pragma once
#include <iterator>
#include <span>
#include <cstddef>
#include <string>

#include "globals/reading.h"
#include "merit/level.h"

namespace reading {

// How a field is written: a number at full precision, a 0/1 flag, a text,
// or the time stamp (microseconds: six decimals).
enum class Format { Number, Flag, Text, Time };

// What the measurement summary makes of a field over the passes.
enum class Summed { None, Last, MinMeanMax, MeanMax, TotalMax, Max };

struct Field {
  const char* name = nullptr;  // the log column and the JSON key
  const char* unit = "";       // of the reading's value ("" for a ratio or a flag)
  Format format = Format::Number;
  double Reading::*number = nullptr;     // Number and Time
  int Reading::*flag = nullptr;          // Flag
  std::string Reading::*text = nullptr;  // Text
  // The instrument: null when FETC? leaves it out, "" when it is in FETC?
  // without a query of its own, else its one-value query ("FETCh:SNR").
  const char* scpi = nullptr;
  // The metrics page: the gauge's family (null: none), its help and its
  // OpenMetrics unit, the factor from the reading's unit to the family's
  // (values scaled are rounded to the whole unit), the stage label's value,
  // and the family's place on the page (the rows of one place are one
  // family, their samples in table order).
  const char* metric = nullptr;
  const char* metric_help = nullptr;
  const char* metric_unit = nullptr;
  double metric_scale = 1;
  const char* stage = nullptr;
  int page_place = 0;
  Summed summed = Summed::None;
  // A column added after the log's event column, so that readers of the
  // older columns keep theirs (and logs without it still read).
  bool after_event = false;
  // In FETC?'s answer (a field with a query of its own may keep out of it,
  // so that FETC? keeps its fields).
  bool in_fetch = true;
  // A quantity only a run with a level calibration (--level-cal) has:
  // without one the field is in no output at all (shown() is false), and
  // every output stays as it was before the field.
  bool with_level_cal = false;
};

inline constexpr double kNoScale = 1;
inline constexpr const char* kLockHelp = "1 while the stage is locked: carrier, puncture rate, frame sync.";

// In the log's column order (which is also FETC?'s); a new field goes at
// the end, so that stored logs and scripts keep their columns.
inline constexpr Field kFieldRows[] = {
    {.name = "t_s", .unit = "s", .format = Format::Time, .number = &Reading::t_s},
    {.name = "rx_mhz", .unit = "MHz", .number = &Reading::rx_mhz, .scpi = "", .metric = "dmt31k_frequency_hertz",
     .metric_help = "Receive frequency.", .metric_unit = "hertz", .metric_scale = 1e6, .page_place = 1,
     .summed = Summed::Last},
    {.name = "offset_mhz", .unit = "MHz", .number = &Reading::offset_mhz, .scpi = "FETCh:OFFSet",
     .metric = "dmt31k_carrier_offset_hertz", .metric_help = "Carrier offset from the receive frequency.",
     .metric_unit = "hertz", .metric_scale = 1e6, .page_place = 2, .summed = Summed::MinMeanMax},
    {.name = "sr_msps", .unit = "MS/s", .number = &Reading::sr_msps, .scpi = "", .metric = "dmt31k_symbol_rate_baud",
     .metric_help = "Symbol rate.", .metric_unit = "baud", .metric_scale = 1e6, .page_place = 3,
     .summed = Summed::Last},
    {.name = "cr", .format = Format::Text, .text = &Reading::cr, .scpi = "", .summed = Summed::Last},
    {.name = "snr_db", .unit = "dB", .number = &Reading::snr_db, .scpi = "FETCh:SNR", .metric = "dmt31k_snr_decibels",
     .metric_help = "Signal-to-noise ratio.", .metric_unit = "decibels", .page_place = 4,
     .summed = Summed::MinMeanMax},
    {.name = "ber", .number = &Reading::ber, .scpi = "FETCh:BER", .metric = "dmt31k_bit_error_ratio",
     .metric_help = "Viterbi bit-error ratio, as the BER mode averages it.", .page_place = 6,
     .summed = Summed::MeanMax},
    {.name = "uncor", .unit = "blocks", .number = &Reading::uncor, .scpi = "FETCh:UNCorrectable",
     .summed = Summed::TotalMax},
    {.name = "efs", .unit = "s", .number = &Reading::efs, .scpi = "FETCh:EFS", .metric = "dmt31k_error_free_seconds",
     .metric_help = "Seconds since the last uncorrectable block.", .metric_unit = "seconds", .page_place = 10,
     .summed = Summed::Max},
    {.name = "car", .format = Format::Flag, .flag = &Reading::car, .scpi = "", .metric = "dmt31k_lock",
     .metric_help = kLockHelp, .stage = "carrier", .page_place = 9},
    {.name = "prf", .format = Format::Flag, .flag = &Reading::prf, .scpi = "", .metric = "dmt31k_lock",
     .metric_help = kLockHelp, .stage = "puncture", .page_place = 9},
    {.name = "fsync", .format = Format::Flag, .flag = &Reading::fsync, .scpi = "", .metric = "dmt31k_lock",
     .metric_help = kLockHelp, .stage = "frame", .page_place = 9},
    {.name = "agc1", .number = &Reading::agc1, .scpi = "FETCh:AGC1", .metric = "dmt31k_agc1",
     .metric_help = "First AGC integrator.", .page_place = 7, .summed = Summed::MinMeanMax},
    {.name = "agc2", .number = &Reading::agc2, .scpi = "FETCh:AGC2", .metric = "dmt31k_agc2",
     .metric_help = "Second AGC integrator.", .page_place = 8, .summed = Summed::MinMeanMax},
    {.name = "ip0", .format = Format::Flag, .flag = &Reading::ip0, .scpi = ""},
    {.name = "margin_db", .unit = "dB", .number = &Reading::margin_db, .scpi = "FETCh:MARGin",
     .metric = "dmt31k_link_margin_decibels",
     .metric_help = "Es/N0 above the quasi-error-free threshold of the code rate.", .metric_unit = "decibels",
     .page_place = 5, .summed = Summed::MinMeanMax, .after_event = true, .in_fetch = false},
    {.name = "level_dbm", .unit = "dBm", .number = &Reading::level_dbm, .scpi = "FETCh:LEVel",
     .metric = "dmt31k_input_level_dbm",
     .metric_help = "Input level from AGC1 through the level calibration.", .metric_unit = "dbm",
     .page_place = 11, .summed = Summed::MinMeanMax, .after_event = true, .in_fetch = false,
     .with_level_cal = true},
};
inline constexpr std::span<const Field, std::size(kFieldRows)> kFields{kFieldRows};

// The index of a field by name (a compile-time constant where the name is).
constexpr std::size_t field_index(const char* name) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const char* a = kFields[i].name;
    const char* b = name;
    while (*a && *a == *b) ++a, ++b;
    if (*a == *b) return i;
  }
  return kFields.size();
}

// Whether the run has the field at all (see Field::with_level_cal).
inline bool shown(const Field& f) { return !f.with_level_cal || merit::level_calibrated(); }

// A number or a flag as a number (a flag's -1 is empty); NaN for a text.
inline double value_of(const Reading& r, const Field& f) {
  if (f.number) return r.*f.number;
  if (f.flag) return r.*f.flag < 0 ? kEmpty : r.*f.flag;
  return kEmpty;
}

}  // namespace reading
