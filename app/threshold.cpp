/*
 * Runs the two bit-error-rate measurements, the threshold search and the BER curve, and holds the
 * channel opening and chart base they share. Both check the picture path first, then open the
 * channel, then set up the module, and pass the channel to merit_runs for the measuring. The
 * threshold search repeats the set-up for each carrier over one open channel, while the curve sets
 * up once. Results come back as ThresholdResult values, which feed the chart and the CSV text.
 * Rows reach stdout last, after the picture has been tried.
 */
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
#include "control/merit_runs.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "merit/figures.h"
#include "merit/threshold.h"
#include "monitor/measure.h"
#include "platform/files/files.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/signals.h"
#include "stv0299/stv0299.h"
#include "platform/files/number_text.h"

namespace app {
namespace {

using platform::fixed;

using merit_runs::ThresholdResult;

// Sets up the module for one carrier and searches its threshold into *out. The work is done on a
// copy of the options, so one carrier's frequency and rate do not carry over to the next.
int find_one(const Options& o, const Options::Carrier& c, int iic_bus_speed, merit::Channel& channel,
             ThresholdResult* out) {
  Options one = o;
  one.freq_mhz = c.mhz;
  // A rate of 0 means the carrier named none, and the options' own symbol rate stays in force.
  if (c.msps > 0) one.sr_msps = c.msps;
  if (const int status = set_up_module(one, iic_bus_speed)) return status;
  const int timeout_ms = o.lock_timeout_ms.value_or(merit_runs::kLockTimeoutMs);
  const std::string why =
      merit_runs::find_threshold_here(c.mhz, channel, timeout_ms, [](const std::string& t) { progress(t); }, out);
  // Tested before the reason, so a stopped run ends with 1 and no error line, whatever the search
  // returned.
  if (platform::stop_signal() != 0) return 1;
  if (why.empty()) return 0;
  clear_progress();
  return say(1, "--threshold: " + why);
}

}  // namespace

charts::BerChart ber_chart(const std::string& title) {
  charts::BerChart chart;
  chart.title = title;
  chart.theory_name = "QPSK channel (before Viterbi): 0.5 erfc(sqrt(Es/2N0))";
  // The limit is slightly above 20 because adding 0.1 repeatedly gathers rounding error, which
  // could otherwise drop the last point.
  for (double db = -5; db <= 20.001; db += 0.1) chart.theory.emplace_back(db, merit::qpsk_ber(db));
  chart.qef_ber = merit::kQefBer;
  return chart;
}

namespace {

// Draws one series per carrier, with the code rate's theoretical threshold as a marker.
void draw(const std::vector<ThresholdResult>& results) {
  charts::BerChart chart = ber_chart("QEF threshold: post-Viterbi BER against Es/N0");
  std::vector<std::string> rates;
  for (const auto& r : results) {
    const auto rate = merit::parse_code_rate(r.cr);
    bool seen = false;
    // Carriers sharing a code rate share its marker, so two at the same rate add two series but
    // one marker.
    for (const auto& x : rates) seen = seen || x == r.cr;
    if (!seen) {
      rates.push_back(r.cr);
      chart.thresholds.emplace_back(merit::qef_esn0_db(rate), r.cr);
    }
    charts::BerSeries s;
    // Measured threshold less the theoretical one: 7.00 dB against 6.50 reads "loss +0.50 dB". The
    // plus is added by hand, as a negative number brings its own sign.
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
  charts::BerChart chart = ber_chart("BER curve: post-Viterbi BER against Es/N0 at " + fixed(mhz, 3) + " MHz");
  // A curve run searches for no threshold, so the marker here is the theoretical figure for the
  // code rate.
  chart.thresholds.emplace_back(merit::qef_esn0_db(merit::parse_code_rate(cr)), cr);
  charts::BerSeries s;
  s.name = fixed(mhz, 3) + " MHz " + cr + ": " + std::to_string(points.size()) + " points";
  for (const auto& p : points) s.points.push_back({p.esn0_db, p.ber, p.bounded});
  chart.series.push_back(std::move(s));
  charts::draw_ber_chart(chart);
}

}  // namespace

// A name starting with tcp: connects to an instrument. Any other name gives the simulated channel,
// and then the command file is not read.
int open_channel(const Options& o, merit::SimCommand sim_command, std::unique_ptr<merit::Channel>* out) {
  std::string error;
  if (o.channel.starts_with("tcp:")) {
    merit::Templates templates;
    // Without a command file the templates keep their default-constructed values, the timeout
    // passed to the connection included.
    if (!o.channel_commands.empty()) {
      std::ifstream in(o.channel_commands, std::ios::binary);
      if (!in) return say(2, o.channel_commands + ": cannot read (" + std::strerror(errno) + ")");
      std::ostringstream text;
      text << in.rdbuf();
      if (!merit::parse_templates(text.str(), o.channel_commands, &templates, &error)) return say(2, error);
    }
    *out = merit::connect_tcp_channel(o.channel, templates, templates.timeout_ms, &error);
    if (!*out) return say(1, error);
  } else {
    *out = merit::make_sim_channel(std::move(sim_command));
  }
  return 0;
}

int start_signal_mode(const Options& o, int iic_bus_speed, merit::SimCommand sim_command,
                      std::unique_ptr<merit::Channel>* channel) {
  // The path check comes first, so a picture that could not be saved ends the run before the
  // channel or the module is touched.
  if (const int status = check_picture_path(o.png)) return status;
  if (const int status = open_channel(o, std::move(sim_command), channel)) return status;
  return set_up_module(o, iic_bus_speed);
}

int run_ber_curve(const Options& o, int iic_bus_speed, merit::SimCommand sim_command) {
  std::unique_ptr<merit::Channel> channel;
  if (const int status = start_signal_mode(o, iic_bus_speed, std::move(sim_command), &channel)) return status;
  // Read after the set-up and not from the options, where the frequency may have been left out.
  const double mhz = start_up_rxf / 1e6;
  const int timeout_ms = o.lock_timeout_ms.value_or(merit_runs::kLockTimeoutMs);
  ThresholdResult r;
  const std::string why = merit_runs::ber_curve_here(mhz, *channel, o.ber_curve.values(), timeout_ms,
                                                     [](const std::string& t) { progress(t); }, &r);
  clear_progress();
  if (platform::stop_signal() != 0) return 1;
  if (!why.empty()) return say(1, "--ber-curve: " + why);
  bool picture_ok = true;
  if (!o.png.empty()) {
    draw_curve(mhz, r.cr, r.points);
    picture_ok = save_picture(o.png);
  }
  // The single result is wrapped in a list so that the rows take the same format as the --points
  // file. They are printed even when the picture failed, and the status then tells of it.
  const std::string rows = merit_runs::points_csv({r});
  std::fwrite(rows.data(), 1, rows.size(), stdout);
  std::fflush(stdout);
  return picture_ok ? 0 : 3;
}

int run_threshold(const Options& o, int iic_bus_speed, merit::SimCommand sim_command) {
  if (const int status = check_picture_path(o.png)) return status;
  std::unique_ptr<merit::Channel> channel;
  // Only the channel is opened here, since find_one does the module set-up for each carrier.
  if (const int status = open_channel(o, std::move(sim_command), &channel)) return status;

  std::vector<Options::Carrier> carriers = o.threshold_carriers;
  // With no list given, the one carrier is --freq or 1500 MHz; a missing rate becomes 0, which
  // find_one takes as none given.
  if (carriers.empty()) carriers.push_back({o.freq_mhz.value_or(1500.0), o.sr_msps.value_or(0)});
  std::vector<ThresholdResult> results;
  for (std::size_t i = 0; i < carriers.size(); ++i) {
    ThresholdResult r;
    // The bus is calibrated once, for the first set-up.
    const int status = find_one(o, carriers[i], i == 0 ? iic_bus_speed : 0, *channel, &r);
    // The first carrier that fails ends the run, and the results gathered before it are dropped
    // unprinted.
    if (status != 0) {
      clear_progress();
      return status;
    }
    results.push_back(std::move(r));
  }
  clear_progress();
  // A points file that cannot be written ends the run before the picture and the rows, whereas a
  // failed picture still lets the rows out and only changes the status.
  if (!o.points_csv.empty() && !write_whole(o.points_csv, merit_runs::points_csv(results))) return 3;
  bool picture_ok = true;
  if (!o.png.empty()) {
    draw(results);
    picture_ok = save_picture(o.png);
  }
  const std::string rows = merit_runs::threshold_csv(results);
  std::fwrite(rows.data(), 1, rows.size(), stdout);
  std::fflush(stdout);
  return picture_ok ? 0 : 3;
}

}  // namespace app
