// The trend picture of a measurement: SNR [dB], the bit-error rate on a log
// scale (or uncorrectable blocks per second) and a status band (green locked,
// brown carrier only, red no carrier, grey device failure) with the events
// marked, all on one time axis, titled with what was received.
//
// The samples are reduced while they arrive to one min/max per pixel column,
// so a day of passes takes the same memory as a minute.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace charts {

enum class State : uint8_t { None, Locked, CarrierOnly, NoCarrier, Failure };  // worse is larger

struct TrendSample {
  double t_s = 0;
  double snr_db = 0;  // NaN when not shown
  double ber = 0;     // NaN when not shown
  double uncor = 0;   // NaN when not shown
  State state = State::None;
};

inline constexpr int kTrendColumns = 560;  // width of the panels, pixels

class TrendColumns {
 public:
  // Samples from t0_s to t1_s (seconds; t1_s > t0_s, else a span of 1 s).
  TrendColumns(double t0_s, double t1_s);

  // A sample's state also holds for the columns up to the next sample, so a
  // stretch without passes (a recovery) keeps the colour it began with.
  void add(const TrendSample& s);
  void add_event(double t_s, std::string_view text);

  double t0() const { return t0_; }
  double t1() const { return t1_; }
  int column_of(double t_s) const;

  struct Column {
    float snr_lo, snr_hi, ber_lo, ber_hi;  // NaN: none in this column
    double uncor = 0;                      // blocks counted in this column
    bool any_uncor = false;
    bool snr_break = false;                // a pass without SNR fell here
    State state = State::None;
  };
  const std::vector<Column>& columns() const { return columns_; }

  struct Event {
    double t_s;
    std::string text;
  };
  // The first kMaxEvents events; the rest are only counted.
  static constexpr std::size_t kMaxEvents = 200;
  const std::vector<Event>& events() const { return events_; }
  long events_left_out() const { return events_left_out_; }

 private:
  double t0_, t1_;
  std::vector<Column> columns_;
  int last_column_ = -1;
  State last_state_ = State::None;
  std::vector<Event> events_;
  long events_left_out_ = 0;
};

struct TrendText {
  std::string title;  // file, frequency, symbol rate, code rate
  std::string stats;  // min/mean/max line
  // Set: the time axis shows UTC clock time, t_s + this (seconds since 1970).
  std::optional<double> utc_origin_s;
};

// Draws the picture on the surface (opened and cleared here).
void draw_trend(const TrendColumns& data, const TrendText& text);

}  // namespace charts
