#include "app/threshold.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "app/noui_setup.h"
#include "app/plot.h"
#include "app/progress.h"
#include "app/report.h"
#include "charts/ber_chart.h"
#include "charts/plot.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "merit/figures.h"
#include "merit/threshold.h"
#include "monitor/measure.h"
#include "platform/files/files.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/signals.h"
#include "stv0299/stv0299.h"

namespace app {
namespace {

// Every point counts at least this many bits unless 100 errors come first:
// enough for a bound well below the QEF rate.
constexpr double kMaxBits = 1e8;
// The error counter's period: 2^(2·3+12) bytes, and Viterbi byte errors.
constexpr int kNoe = 3;
constexpr int kSourceViterbiBytes = 2;
constexpr double kPeriodBits = 8.0 * (1 << (2 * kNoe + 12));

std::string fixed(double v, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The code rate the demodulator found (VSTATUS's CPR).
std::string found_rate() {
  static const char* const names[] = {"2/3", "3/4", "5/6", "7/8", "1/2"};
  return cpr < 5 ? names[cpr] : "";
}

// Frame lock within timeout_ms of clock time.
bool wait_for_frame_lock(int timeout_ms) {
  const uint64_t start = platform::now_us();
  while (true) {
    if (rd_vstatus() == 0 && lk == 1) return true;
    if (platform::now_us() - start >= static_cast<uint64_t>(timeout_ms) * 1000 || platform::stop_signal() != 0)
      return false;
    platform::wait_ms(1);
  }
}

struct CarrierResult {
  double mhz = 0, msps = 0;
  std::string cr;
  double threshold_db = 0;
  std::vector<merit::BerPoint> points;
};

class Counter {
 public:
  Counter(merit::Channel& channel, double bit_rate) : channel_(channel), bit_rate_(bit_rate) {}

  std::optional<merit::BerPoint> measure(double esn0_db, std::string* error) {
    if (platform::stop_signal() != 0) {
      *error = "stopped";
      return std::nullopt;
    }
    if (auto why = channel_.set(merit::Setting::EsN0, esn0_db); !why.empty()) {
      *error = why;
      return std::nullopt;
    }
    const int period_ms = static_cast<int>(std::ceil(kPeriodBits / bit_rate_ * 1000.0)) + 1;
    // The period the change fell in counts part of the old Es/N0.
    platform::wait_ms(period_ms);
    long errors = 0;
    double bits = 0;
    bool locked = true;
    while (!merit::count_done(errors, bits, kMaxBits)) {
      platform::wait_ms(period_ms);
      if (rd_vstatus() != 0 || iic_error == 1 || link_no_ack == 1) {
        *error = "the demodulator stopped answering";
        return std::nullopt;
      }
      if (lk != 1) {
        locked = false;
        break;
      }
      rd_errcnt();
      errors += errcnt();
      bits += kPeriodBits;
      if (platform::stop_signal() != 0) {
        *error = "stopped";
        return std::nullopt;
      }
    }
    auto p = merit::make_point(esn0_db, errors, bits, locked);
    if (!locked) p.ber = 0.5;  // nothing decodes: drawn at the top
    return p;
  }

 private:
  merit::Channel& channel_;
  double bit_rate_;
};

int find_one(const Options& o, const Options::Carrier& c, int iic_bus_speed, merit::Channel& channel,
             CarrierResult* out) {
  Options one = o;
  one.freq_mhz = c.mhz;
  if (c.msps > 0) one.sr_msps = c.msps;
  if (const int status = set_up_module(one, iic_bus_speed)) return status;
  const int timeout_ms = o.lock_timeout_ms.value_or(3000);
  const std::string where = fixed(c.mhz, 3) + " MHz";
  if (!wait_for_frame_lock(timeout_ms))
    return platform::stop_signal() ? 1 : say(1, "--threshold: " + where + ": no lock within " + std::to_string(timeout_ms) + " ms");
  const std::string cr = found_rate();
  const merit::CodeRate rate = merit::parse_code_rate(cr);
  if (!merit::known(rate)) return say(1, "--threshold: " + where + ": no code rate found");
  err_src(kSourceViterbiBytes);
  noe(kNoe);
  const double bit_rate = 2.0 * symb_rate * rate.num / rate.den;
  Counter counter(channel, bit_rate);
  merit::SearchPlan plan;
  const double standard = merit::qef_esn0_db(rate);
  plan.start_db = standard + 2.0;
  plan.lowest_db = standard - 6.0;
  plan.highest_db = standard + 12.0;
  int measured = 0;
  const auto result = merit::find_threshold(plan, [&](double db, std::string* why) {
    progress("threshold " + where + " " + cr + ": Es/N0 " + fixed(db, 2) + " dB, point " + std::to_string(++measured));
    return counter.measure(db, why);
  });
  if (platform::stop_signal() != 0) return 1;
  if (!result.threshold_db) {
    clear_progress();
    return say(1, "--threshold: " + where + " " + cr + ": " + result.error);
  }
  out->mhz = c.mhz;
  out->msps = symb_rate / 1e6;
  out->cr = cr;
  out->threshold_db = *result.threshold_db;
  out->points = result.points;
  return 0;
}

std::string result_rows(const std::vector<CarrierResult>& results) {
  std::string s = std::string(kThresholdHeader) + "\n";
  for (const auto& r : results) {
    const auto rate = merit::parse_code_rate(r.cr);
    const double standard = merit::qef_esn0_db(rate);
    s += fixed(r.mhz, 3) + "," + fixed(r.msps, 6) + "," + r.cr + "," + fixed(r.threshold_db, 2) + "," +
         fixed(merit::ebn0_from_esn0_db(r.threshold_db, rate), 2) + "," + fixed(standard, 2) + "," +
         fixed(r.threshold_db - standard, 2) + "," + std::to_string(r.points.size()) + "\n";
  }
  return s;
}

std::string point_rows(const std::vector<CarrierResult>& results) {
  std::string s = std::string(kPointsHeader) + "\n";
  for (const auto& r : results)
    for (const auto& p : r.points) {
      char ber[32];
      std::snprintf(ber, sizeof ber, "%.4g", p.ber);
      s += fixed(r.mhz, 3) + "," + r.cr + "," + fixed(p.esn0_db, 2) + "," + std::to_string(p.errors) + "," +
           fixed(p.bits, 0) + "," + ber + "," + (p.bounded ? "1" : "0") + "," + (p.locked ? "1" : "0") + "\n";
    }
  return s;
}


void draw(const std::vector<CarrierResult>& results) {
  charts::BerChart chart;
  chart.title = "QEF threshold: post-Viterbi BER against Es/N0";
  chart.theory_name = "QPSK channel (before Viterbi): 0.5 erfc(sqrt(Es/2N0))";
  for (double db = -5; db <= 20.001; db += 0.1) chart.theory.emplace_back(db, merit::qpsk_ber(db));
  chart.qef_ber = merit::kQefBer;
  std::vector<std::string> rates;
  for (const auto& r : results) {
    const auto rate = merit::parse_code_rate(r.cr);
    bool seen = false;
    for (const auto& x : rates) seen = seen || x == r.cr;
    if (!seen) {
      rates.push_back(r.cr);
      chart.thresholds.emplace_back(merit::qef_esn0_db(rate), r.cr);
    }
    charts::BerSeries s;
    const double loss = r.threshold_db - merit::qef_esn0_db(rate);
    s.name = fixed(r.mhz, 3) + " MHz " + r.cr + ": threshold " + fixed(r.threshold_db, 2) + " dB, loss " +
             (loss >= 0 ? "+" : "") + fixed(loss, 2) + " dB";
    for (const auto& p : r.points) s.points.push_back({p.esn0_db, p.ber, p.bounded});
    chart.series.push_back(std::move(s));
  }
  charts::draw_ber_chart(chart);
}

// One series of the curve: its points in the order measured.
void draw_curve(double mhz, const std::string& cr, const std::vector<merit::BerPoint>& points) {
  charts::BerChart chart;
  chart.title = "BER curve: post-Viterbi BER against Es/N0 at " + fixed(mhz, 3) + " MHz";
  chart.theory_name = "QPSK channel (before Viterbi): 0.5 erfc(sqrt(Es/2N0))";
  for (double db = -5; db <= 20.001; db += 0.1) chart.theory.emplace_back(db, merit::qpsk_ber(db));
  chart.qef_ber = merit::kQefBer;
  chart.thresholds.emplace_back(merit::qef_esn0_db(merit::parse_code_rate(cr)), cr);
  charts::BerSeries s;
  s.name = fixed(mhz, 3) + " MHz " + cr + ": " + std::to_string(points.size()) + " points";
  for (const auto& p : points) s.points.push_back({p.esn0_db, p.ber, p.bounded});
  chart.series.push_back(std::move(s));
  charts::draw_ber_chart(chart);
}

}  // namespace

int open_channel(const Options& o, merit::SimCommand sim_command, std::unique_ptr<merit::Channel>* out) {
  std::string error;
  if (o.channel.starts_with("tcp:")) {
    merit::Templates templates;
    if (!o.channel_commands.empty()) {
      std::ifstream in(o.channel_commands, std::ios::binary);
      if (!in) return say(2, o.channel_commands + ": cannot read (" + std::strerror(errno) + ")");
      std::ostringstream text;
      text << in.rdbuf();
      if (!merit::parse_templates(text.str(), o.channel_commands, &templates, &error)) return say(2, error);
    }
    *out = merit::connect_tcp_channel(o.channel, templates, 5000, &error);
    if (!*out) return say(1, error);
  } else {
    *out = merit::make_sim_channel(std::move(sim_command));
  }
  return 0;
}

int run_ber_curve(const Options& o, int iic_bus_speed, merit::SimCommand sim_command) {
  if (const int status = check_picture_path(o.png)) return status;
  std::unique_ptr<merit::Channel> channel;
  if (const int status = open_channel(o, std::move(sim_command), &channel)) return status;
  if (const int status = set_up_module(o, iic_bus_speed)) return status;
  const double mhz = start_up_rxf / 1e6;
  const int timeout_ms = o.lock_timeout_ms.value_or(3000);
  const std::string where = fixed(mhz, 3) + " MHz";
  if (!wait_for_frame_lock(timeout_ms))
    return platform::stop_signal() ? 1 : say(1, "--ber-curve: " + where + ": no lock within " + std::to_string(timeout_ms) + " ms");
  const std::string cr = found_rate();
  const merit::CodeRate rate = merit::parse_code_rate(cr);
  if (!merit::known(rate)) return say(1, "--ber-curve: " + where + ": no code rate found");
  err_src(kSourceViterbiBytes);
  noe(kNoe);
  Counter counter(*channel, 2.0 * symb_rate * rate.num / rate.den);
  const std::vector<double> steps = o.ber_curve.values();
  std::vector<merit::BerPoint> points;
  for (const double db : steps) {
    progress("ber curve " + where + " " + cr + ": Es/N0 " + fixed(db, 2) + " dB, point " +
             std::to_string(points.size() + 1) + " of " + std::to_string(steps.size()));
    std::string why;
    const auto p = counter.measure(db, &why);
    if (platform::stop_signal() != 0) break;
    if (!p) {
      clear_progress();
      return say(1, "--ber-curve: " + where + " " + cr + ": " + why);
    }
    // Lost lock is a point of the curve (drawn at the top), not a failure.
    points.push_back(*p);
  }
  clear_progress();
  if (platform::stop_signal() != 0) return 1;
  CarrierResult r;
  r.mhz = mhz;
  r.cr = cr;
  r.points = points;
  bool picture_ok = true;
  if (!o.png.empty()) {
    draw_curve(mhz, cr, points);
    picture_ok = save_picture(o.png);
  }
  const std::string rows = point_rows({r});
  std::fwrite(rows.data(), 1, rows.size(), stdout);
  std::fflush(stdout);
  return picture_ok ? 0 : 3;
}

int run_threshold(const Options& o, int iic_bus_speed, merit::SimCommand sim_command) {
  if (const int status = check_picture_path(o.png)) return status;
  std::unique_ptr<merit::Channel> channel;
  if (const int status = open_channel(o, std::move(sim_command), &channel)) return status;

  std::vector<Options::Carrier> carriers = o.threshold_carriers;
  if (carriers.empty()) carriers.push_back({o.freq_mhz.value_or(1500.0), o.sr_msps.value_or(0)});
  std::vector<CarrierResult> results;
  for (std::size_t i = 0; i < carriers.size(); ++i) {
    CarrierResult r;
    // The bus is calibrated once, for the first set-up.
    const int status = find_one(o, carriers[i], i == 0 ? iic_bus_speed : 0, *channel, &r);
    if (status != 0) {
      clear_progress();
      return status;
    }
    results.push_back(std::move(r));
  }
  clear_progress();
  if (!o.points_csv.empty() && !write_whole(o.points_csv, point_rows(results))) return 3;
  bool picture_ok = true;
  if (!o.png.empty()) {
    draw(results);
    picture_ok = save_picture(o.png);
  }
  const std::string rows = result_rows(results);
  std::fwrite(rows.data(), 1, rows.size(), stdout);
  std::fflush(stdout);
  return picture_ok ? 0 : 3;
}

}  // namespace app
