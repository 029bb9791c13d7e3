// Every output of the run (the log row, the instrument's answers, the
// metrics page, the summaries) reads one snapshot: the last completed pass,
// taken when the pass completes, and withheld with the boards when a device
// fails.
#include <gtest/gtest.h>

#include <string>

#include "globals/data_out.h"
#include "globals/reading.h"
#include "instrument/actions.h"
#include "metrics/exporter.h"
#include "monitor/cycle.h"
#include "monitor/measure.h"
#include "monitor/recovery.h"
#include "measurement/summary.h"
#include "monitor/rig.h"
#include "platform/runtime/clock.h"

namespace {

const sim::Transponder at_1500_3{1500.3, 21.096, 3, 4, 9.0};
// Near the 3/4 quasi-error-free point: about one lost block per period.
const sim::Transponder marginal{1500.3, 21.096, 3, 4, 5.6};

struct Snapshot : rig::Tool {
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(metrics::start_exporter({}, {"sim", "", ""}, &error)) << error;
  }
  void TearDown() override {
    metrics::stop_exporter();
    rig::Tool::TearDown();
  }
  static bool on_page(const std::string& line) { return metrics::current_page().find(line) != std::string::npos; }
};

TEST_F(Snapshot, ADeviceFailureWithholdsInEveryOutputAtOnce) {
  start({at_1500_3});
  for (int i = 0; i < 5; ++i) dsp_mong();
  ASSERT_EQ(instrument::current_reading().fsync, 1);
  ASSERT_TRUE(on_page("dmt31k_snr_decibels{"));

  command("demod off");
  const auto completed = reading::passes();
  dsp_mong();  // the pass's reads find the failure
  EXPECT_EQ(reading::passes(), completed) << "a pass that read nothing does not complete";
  EXPECT_EQ(reading::passes_begun(), completed) << "nor stays begun: a wait for the next pass would lag";
  rig::KeyAt key(platform::now_us() + 50'000);
  error_recov();  // probes while the demodulator stays away
  const auto r = instrument::current_reading();  // what FETC? and STAT:LOCK? answer
  EXPECT_EQ(r.car, -1) << "no lock the chip cannot show";
  EXPECT_EQ(r.prf, -1);
  EXPECT_EQ(r.fsync, -1);
  EXPECT_FALSE(reading::has(r.snr_db)) << "no SNR repeated from before the failure";
  EXPECT_FALSE(reading::has(r.agc1));
  EXPECT_EQ(r.rx_mhz, 1500.0) << "what the tool is set to stays";
  EXPECT_TRUE(on_page("dmt31k_up{port=\"sim\"} 0"));
  EXPECT_FALSE(on_page("dmt31k_snr_decibels{"));
  EXPECT_FALSE(on_page("dmt31k_lock{"));
  platform::key_read();

  command("demod on");
  rig::KeyAt again(platform::now_us() + 300'000);
  er_mon();
  platform::key_read();
  EXPECT_EQ(instrument::current_reading().fsync, 1) << "the passes after the recovery fill it again";
  EXPECT_TRUE(on_page("dmt31k_snr_decibels{"));
}

// A pass that counts blocks holds them on the board for 200 ms and more: it
// completes before that pause, so every output shows it (and the page's
// block counter and its gauges the same pass) while the pause lasts.
TEST_F(Snapshot, APassThatCountsBlocksIsShownBeforeItsPause) {
  start({marginal});
  err_sw = 1;
  uncor_beep = 0;
  err_mode(1);
  err_src(3);
  struct Told final : data_out::Listener {
    uint64_t at_us = 0;
    reading::Reading shown, answered;
    std::string page;
    double total = 0;
    void pass(const reading::Pass& p) override {
      at_us = platform::now_us();
      shown = p.reading;
      answered = instrument::current_reading();
      page = metrics::current_page();
      if (reading::has(p.reading.uncor)) total += p.reading.uncor;
    }
  } told;
  data_out::listen(&told);
  bool counted = false;
  for (int i = 0; i < 400 && !counted; ++i) {
    dsp_mong();
    counted = reading::has(told.shown.uncor) && told.shown.uncor > 0;
  }
  const uint64_t ended_us = platform::now_us();
  data_out::unlisten(&told);
  ASSERT_TRUE(counted) << "no pass counted a block";
  EXPECT_GE(ended_us - told.at_us, 200'000u) << "the pass was told only after its pause";
  EXPECT_EQ(told.answered.uncor, told.shown.uncor);
  EXPECT_EQ(told.answered.efs, told.shown.efs);
  EXPECT_EQ(told.answered.t_s, told.shown.t_s);
  char line[96];
  std::snprintf(line, sizeof line, "dmt31k_uncorrectable_blocks_total{port=\"sim\"} %.0f\n", told.total);
  EXPECT_NE(told.page.find(line), std::string::npos) << told.page;
  std::snprintf(line, sizeof line, "dmt31k_error_free_seconds{port=\"sim\"} %.0f\n", told.shown.efs);
  EXPECT_NE(told.page.find(line), std::string::npos) << told.page;
}

// The board shows the code rate the search stands at while the carrier is
// found; the outputs a script reads give it only once the puncture rate is
// found, so a 7/8 carrier is never reported as another rate.
TEST_F(Snapshot, TheCodeRateIsReportedOnlyWithThePunctureRateFound) {
  start({{1500.3, 21.096, 7, 8, 12.0}});
  pr7_8(0);  // its rate left out of the search: the carrier, but no puncture rate
  measurement::Summary summary;
  struct Summed final : data_out::Listener {
    measurement::Summary& s;
    explicit Summed(measurement::Summary& to) : s(to) {}
    void pass(const reading::Pass& p) override { s.pass(p); }
  } summed(summary);
  data_out::listen(&summed);
  for (int i = 0; i < 5; ++i) dsp_mong();
  data_out::unlisten(&summed);
  ASSERT_EQ(reading::cells().car, 1);
  ASSERT_EQ(reading::cells().prf, 0);
  EXPECT_NE(rig::shown_of(rig::sig_inf_cell(3), {"1/2", "2/3", "3/4", "5/6", "7/8"}), "") << "the board shows a rate";
  EXPECT_EQ(instrument::current_reading().cr, "") << "FETC? answers NAN";
  EXPECT_NE(summary.json(false, std::nullopt, 1).find("\"cr\": null"), std::string::npos);

  pr7_8(1);
  for (int i = 0; i < 40 && reading::cells().prf != 1; ++i) dsp_mong();
  ASSERT_EQ(reading::latest().prf, 1);
  EXPECT_EQ(instrument::current_reading().cr, "7/8");
}

}  // namespace
