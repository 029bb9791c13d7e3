// Recording a session: each pass's row holds what the boards show, agrees
// with the registers the pass read on the bus, leaves placeholder cells
// empty, and caution lines become one event each way.
#include <gtest/gtest.h>

#include <sstream>

#include "globals/data_out.h"
#include "globals/reading.h"
#include "globals/status_boards.h"
#include "measurement/log.h"
#include "measurement/recorder.h"
#include "monitor/cycle.h"
#include "monitor/recovery.h"
#include "monitor/rig.h"
#include "support/run_binary.h"

namespace {

const sim::Transponder at_1500_3{1500.3, 21.096, 3, 4, 9.0};

// Notes where each pass ended in the trace, and the events told with it.
struct PassMarks : data_out::Listener {
  rig::Tool* tool = nullptr;
  std::vector<std::size_t> trace_end;
  std::vector<measurement::Reading> readings;
  std::vector<std::string> events;
  void pass(const reading::Pass& p) override {
    trace_end.push_back(tool->bench->trace().size());
    readings.push_back(p.reading);
    if (const char* told = reading::sync_event(p.sync)) events.emplace_back(told);
  }
  void event(double, std::string_view text) override { events.emplace_back(text); }
};

struct Recording : rig::Tool {
  TempDir dir;
  std::string path = dir.file("run.csv");
  PassMarks marks;
  void record() {
    marks.tool = this;
    std::string error;
    ASSERT_TRUE(measurement::start_recording(path, &error)) << error;
    data_out::listen(&marks);
  }
  // Stops the log and the marks together.
  bool stop() {
    data_out::unlisten(&marks);
    return measurement::stop_recording();
  }
  ~Recording() override { stop(); }
  std::vector<measurement::LogRow> rows() {
    std::istringstream in(slurp(path));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, measurement::kLogHeader);
    std::vector<measurement::LogRow> out;
    while (std::getline(in, line)) {
      measurement::LogRow row;
      std::string why;
      EXPECT_TRUE(measurement::parse_row(line, &row, &why)) << line << ": " << why;
      out.push_back(row);
    }
    return out;
  }
};

// The data bytes of the last read of `sub` in trace lines [from, to): the
// sub-address write "S d0+ 18+ P" followed by "S d1+ hh+ ll- P".
std::vector<int> last_read(const std::vector<std::string>& trace, std::size_t from, std::size_t to, int sub) {
  char want[16];
  std::snprintf(want, sizeof want, " S d0+ %02x+ P", sub);
  std::vector<int> bytes;
  for (std::size_t i = from; i + 1 < to; ++i) {
    if (!trace[i].ends_with(want)) continue;
    std::istringstream in(trace[i + 1]);
    std::string t, s, adr, b;
    in >> t >> s >> adr;
    if (adr != "d1+") continue;
    bytes.clear();
    while (in >> b && b != "P") bytes.push_back(std::stoi(b.substr(0, 2), nullptr, 16));
  }
  return bytes;
}

TEST_F(Recording, EachRowIsWhatTheBoardsShowAndWhatThePassRead) {
  start({at_1500_3});
  record();
  for (int i = 0; i < 30; ++i) dsp_mong();
  ASSERT_TRUE(stop());
  const auto logged = rows();
  ASSERT_EQ(logged.size(), 30u);
  const auto& last = logged.back().reading;
  // The board's own stored values, exactly.
  EXPECT_EQ(last.snr_db, sig_inf.p_double[4]);
  EXPECT_EQ(last.offset_mhz, sig_inf.p_double[1]);
  EXPECT_EQ(last.ber, sig_inf.p_double[5]);
  EXPECT_EQ(last.rx_mhz, 1500.0);
  EXPECT_EQ(last.sr_msps, 21.096);
  EXPECT_EQ(last.cr, "3/4");
  EXPECT_TRUE(std::isnan(last.uncor)) << "the bit-error display leaves the block cells empty";
  EXPECT_TRUE(rig::shows(rig::sig_inf_cell(3), last.cr));

  std::size_t from = 0;
  for (std::size_t p = 0; p < logged.size(); ++p) {
    const auto& r = logged[p].reading;
    const auto& trace = bench->trace();
    const auto vstatus = last_read(trace, from, marks.trace_end[p], 0x1b);
    const auto agc1 = last_read(trace, from, marks.trace_end[p], 0x16);
    const auto agc2 = last_read(trace, from, marks.trace_end[p], 0x18);
    ASSERT_EQ(vstatus.size(), 1u) << "pass " << p;
    ASSERT_EQ(agc1.size(), 1u);
    ASSERT_EQ(agc2.size(), 2u);
    EXPECT_EQ(r.car, (vstatus[0] >> 7) & 1) << "pass " << p;
    EXPECT_EQ(r.prf, (vstatus[0] >> 4) & 1);
    EXPECT_EQ(r.fsync, (vstatus[0] >> 3) & 1);
    EXPECT_EQ(r.agc1, static_cast<int8_t>(agc1[0]));
    EXPECT_EQ(r.agc2, agc2[0] * 256 + agc2[1]);
    from = marks.trace_end[p];
  }
}

TEST_F(Recording, PlaceholderCellsAreEmptyAndTheBlockDisplayFillsItsColumns) {
  start({at_1500_3}, 1200e6);  // no carrier there
  record();
  dsp_mong();
  err_sw = 1;
  start({at_1500_3});
  record();
  for (int i = 0; i < 5; ++i) dsp_mong();
  ASSERT_TRUE(stop());
  const auto& none = marks.readings.front();
  EXPECT_EQ(none.car, 0);
  EXPECT_EQ(none.fsync, 0);
  for (double v : {none.offset_mhz, none.snr_db, none.ber}) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(none.cr, "");
  const auto& blocks = marks.readings.back();
  EXPECT_TRUE(std::isnan(blocks.ber));
  EXPECT_GE(blocks.uncor, 0) << "a count, not a placeholder";
  EXPECT_GE(blocks.efs, 0);
  EXPECT_TRUE(std::isnan(marks.readings[1].uncor)) << "the first locked pass shows ---- and starts the watch";
}

TEST_F(Recording, ACautionLineIsOneEventWhenShownAndOneWhenErased) {
  start({at_1500_3});
  record();
  dsp_mong();
  command("demod off");
  dsp_mong();  // the failure is recorded by the pass's reads
  rig::KeyAt key(platform::now_us() + 50'000);
  error_recov();  // probes many times while the demodulator stays away
  platform::key_read();
  command("demod on");
  rig::KeyAt key2(platform::now_us() + 50'000);
  er_mon();
  platform::key_read();
  ASSERT_TRUE(stop());
  EXPECT_EQ(marks.events, (std::vector<std::string>{"demod-fail", "demod-ok"}));
  int event_rows = 0;
  for (const auto& row : rows()) event_rows += !row.event.empty();
  EXPECT_EQ(event_rows, 2);
}

TEST_F(Recording, RowsAreWrittenOutWhenThePassesStopForAKey) {
  start({at_1500_3});
  record();
  rig::KeyAt key(platform::now_us() + 300'000);  // well inside the first second
  er_mon();
  const long passes = static_cast<long>(marks.readings.size());
  ASSERT_GT(passes, 5);
  EXPECT_EQ(static_cast<long>(rows().size()), passes) << "on disk while the key is handled";
  platform::key_read();
  stop();
}

TEST_F(Recording, NothingReachesTheLogOnceRecordingStops) {
  start({at_1500_3});
  record();
  dsp_mong();
  data_out::event("hard-reset");
  ASSERT_TRUE(stop());
  const std::string closed = slurp(path);
  data_out::event("quit");
  data_out::caution(data_out::Caution::Demod, true);
  dsp_mong();
  EXPECT_EQ(slurp(path), closed);
  EXPECT_EQ(marks.events, std::vector<std::string>{"hard-reset"});
  EXPECT_EQ(marks.readings.size(), 1u);
  // A log started again afterwards begins with what happens then.
  std::string error;
  ASSERT_TRUE(measurement::start_recording(path, &error)) << error;
  data_out::event("tune 1500.000");
  ASSERT_TRUE(stop());
  const auto again = rows();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].event, "tune 1500.000");
}

// The reading a pass publishes is the one its log row holds; listeners hear
// each pass once until they stop listening.
TEST_F(Recording, EachPassPublishesTheReadingItsRowHolds) {
  start({at_1500_3});
  record();
  struct Watched : data_out::Listener {
    std::vector<measurement::Reading> passes;
    void pass(const reading::Pass& p) override { passes.push_back(p.reading); }
  } listener;
  const auto& watched = listener.passes;
  const auto before = reading::passes();
  data_out::listen(&listener);
  data_out::listen(&listener);  // twice: told once
  for (int i = 0; i < 4; ++i) dsp_mong();
  data_out::unlisten(&listener);
  for (int i = 0; i < 3; ++i) dsp_mong();
  ASSERT_TRUE(stop());
  EXPECT_EQ(reading::passes() - before, 7u);
  ASSERT_EQ(watched.size(), 4u);
  const auto logged = rows();
  ASSERT_EQ(logged.size(), 7u);
  for (std::size_t i = 0; i < watched.size(); ++i) {
    EXPECT_EQ(watched[i].t_s, marks.readings[i].t_s);
    EXPECT_EQ(watched[i].snr_db, marks.readings[i].snr_db);
    EXPECT_EQ(watched[i].agc2, marks.readings[i].agc2);
  }
  const auto& last = reading::latest();
  EXPECT_EQ(last.t_s, marks.readings.back().t_s);
  EXPECT_EQ(last.offset_mhz, marks.readings.back().offset_mhz);
  EXPECT_EQ(last.cr, "3/4");
  EXPECT_EQ(last.car, 1);
}

// Without a screen the passes fill the reading and leave the boards alone.
TEST_F(Recording, UnseenBoardsAreNotWrittenButTheReadingIs) {
  start({at_1500_3});
  const double snr_cell_before = sig_inf.p_double[static_cast<int>(Info::snr)];
  boards_unseen();
  for (int i = 0; i < 3; ++i) dsp_mong();
  EXPECT_EQ(sig_inf.p_double[static_cast<int>(Info::snr)], snr_cell_before);
  EXPECT_TRUE(shows_placeholder(status_boards::stat, static_cast<int>(Stat::agc1)));
  EXPECT_TRUE(measurement::has(reading::latest().snr_db));
  EXPECT_TRUE(measurement::has(reading::latest().agc1));
  EXPECT_EQ(reading::latest().rx_mhz, 1500.0);
}

TEST(Events, NobodyListeningCostsNothingAndListenersHearEachOnce) {
  data_out::event("ignored");  // no listener: no crash
  struct Heard : data_out::Listener {
    std::vector<std::string> texts;
    void event(double, std::string_view t) override { texts.emplace_back(t); }
  } l;
  const auto& heard = l.texts;
  data_out::listen(&l);
  data_out::pass_done();  // a listener without a pass hook
  data_out::eventf("tune %.3f", 1500.0);
  data_out::caution(data_out::Caution::Unlock, true);
  data_out::caution(data_out::Caution::Unlock, true);
  data_out::caution(data_out::Caution::Bus, false);  // erasing a line never shown tells nothing
  data_out::caution(data_out::Caution::Unlock, false);
  data_out::unlisten(&l);
  EXPECT_EQ(heard, (std::vector<std::string>{"tune 1500.000", "unlock", "lock"}));
}

}  // namespace
