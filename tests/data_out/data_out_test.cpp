// Data out as a user and a script see it: the measure mode's JSON and exit
// status, the session log against the screen, the pictures, and the inputs
// that must end in one line and a status instead of a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "measurement/log.h"
#include "platform/screen/png.h"
#include "support/file_size_limit.h"
#include "support/run_binary.h"
#include "support/screen.h"
#include "support/screen_run.h"

namespace {

using measurement::LogRow;

// Reads a log back through the tool's own row parser. The checks are EXPECTs, so a bad header or
// row is reported and the reading goes on. An empty file fails at the header, with an empty line
// compared, and gives no rows.
std::vector<LogRow> read_log(const std::string& path) {
  std::istringstream in(slurp(path));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, measurement::kLogHeader);
  std::vector<LogRow> rows;
  while (std::getline(in, line)) {
    LogRow row;
    std::string why;
    EXPECT_TRUE(measurement::parse_row(line, &row, &why)) << line << ": " << why;
    // The row is kept even when it did not parse, so the number of rows still equals the number of
    // lines below the header.
    rows.push_back(row);
  }
  return rows;
}

// A number of the JSON: "key": 12.5 or, inside "key": {...}, the member.
double json_number(const std::string& json, const std::string& key, const std::string& member = "") {
  std::smatch m;
  // Takes a sign, digits, a point and an exponent, but not null. Asking for a value the tool
  // printed as null therefore fails here, which is why the tests for null search the text instead.
  const std::string value = "(-?[0-9.eE+-]+)";
  // With a member, [^}]* cannot cross a closing brace, so the member is looked for only inside the
  // object that follows the key. "snr_db" with "mean" cannot pick up the mean of a later object.
  const std::regex re(member.empty() ? "\"" + key + "\": " + value
                                     : "\"" + key + "\": \\{[^}]*\"" + member + "\": " + value);
  if (!std::regex_search(json, m, re)) {
    ADD_FAILURE() << key << "." << member << " not in " << json;
    // NAN makes the caller's comparison fail as well, since it is neither equal to, nor near, nor
    // above or below anything.
    return NAN;
  }
  return std::strtod(m[1].str().c_str(), nullptr);
}

// Counts newlines, not pieces of text. Expecting 1 therefore also demands that the single line is
// ended, and a last line without a newline is not counted.
int lines_of(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

platform::IndexedImage picture(const std::string& path) { return screen::load(path); }

// Both edges are included. The status band, 72 to 631 by 336 to 352, is 560 by 17 pixels, 9520 in
// all, so the thresholds of 100 used below ask for a clearly visible stretch and not for an exact
// length.
int count_colour(const platform::IndexedImage& im, int l, int t, int r, int b, int colour) {
  int n = 0;
  for (int y = t; y <= b; ++y)
    for (int x = l; x <= r; ++x) n += im.at(x, y) == colour;
  return n;
}

// The status band of the trend picture.
constexpr int kBandLeft = 72, kBandTop = 336, kBandRight = 631, kBandBottom = 352;

TEST(Measure, LocksOnTheDefaultBandAndSaysSo) {
  TempDir dir;
  const auto r = run_dmt31k({"--measure=10", "--freq=1500.3", "--sr=21.096", "--clock=virtual"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(lines_of(r.out), 1) << r.out;
  // rfind with position 0 can match only at the very start, so this is a test for a prefix. The
  // same idiom is used throughout these tests.
  EXPECT_EQ(r.out.rfind("{\"locked\": true, \"lock_ms\": ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\"cr\": \"3/4\""), std::string::npos);
  EXPECT_NEAR(json_number(r.out, "snr_db", "mean"), 9.0, 0.3);
  // The reported frequency is the tuned one, which need not equal the one asked for: a request for
  // 1500.3 ends up at 1500.25 in the last test, 0.05 away and inside this tolerance.
  EXPECT_NEAR(json_number(r.out, "rx_mhz"), 1500.3, 0.126);
  EXPECT_GE(json_number(r.out, "seconds"), 10.0);
  // The closing brace in the pattern pins the empty fault list as the end of the object.
  EXPECT_NE(r.out.find("\"lock_losses\": 0, \"faults\": []}"), std::string::npos);
  EXPECT_FALSE(access(dir.file("last.cnf").c_str(), F_OK) == 0) << "nothing saved for a next session";
  // From the start of the tuning message: its own 200 ms lock-up wait, then the acquisition.
  EXPECT_GE(json_number(r.out, "lock_ms"), 200);
  EXPECT_LT(json_number(r.out, "lock_ms"), 500);
}

TEST(Measure, ATunerThatLocksOnlyLateIsATunerFault) {
  TempDir dir;
  // The script takes the tuner's lock away at the start and gives it back after 1500 ms, well
  // inside the 3 s measurement. The run thus ends with a lock and must still report the fault and
  // status 1.
  std::ofstream(dir.file("late.keys")) << "sim lock off\nwait 1500\nsim lock on\n";
  const auto r = run_dmt31k({"--measure=3", "--clock=virtual", "--keys=late.keys", "--log=late.csv"}, dir.path);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("\"faults\": [\"unlock\"]"), std::string::npos) << r.out;
  // Each event is kept with its time, because the length of the unlock is compared with lock_ms
  // below.
  std::vector<std::pair<double, std::string>> events;
  for (const auto& row : read_log(dir.file("late.csv")))
    if (!row.event.empty()) events.emplace_back(row.reading.t_s, row.event);
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second, "unlock");
  EXPECT_EQ(events[1].second, "lock");
  EXPECT_GE(events[1].first, 1.5) << "when the tuner came back";
  // t_s is in seconds and lock_ms in milliseconds, hence the factor. The tuning comes no later
  // than the unlock row, so the time to lock is at least the gap between the two events.
  EXPECT_GE(json_number(r.out, "lock_ms"), 1000 * (events[1].first - events[0].first)) << "timed from the tuning";
}

// The timeout counts from the tuning, as lock_ms does: a lock that comes
// after it is not in time, whenever the tool first looks.
TEST(Measure, ALockLaterThanTheTimeoutIsNotInTime) {
  TempDir dir;
  // All three timeouts are shorter than the 200 ms lock-up wait that a tuning takes, so no lock
  // can be in time.
  for (const char* timeout : {"0", "1", "150"}) {
    const auto r = run_dmt31k({"--measure=1", "--clock=virtual", std::string("--lock-timeout=") + timeout}, dir.path);
    EXPECT_EQ(r.status, 1) << timeout << ": " << r.out;
    // A late lock gives locked false together with a number in lock_ms. When no lock comes at all,
    // lock_ms is null, as the next test expects.
    EXPECT_EQ(r.out.rfind("{\"locked\": false, \"lock_ms\": ", 0), 0u) << timeout << ": " << r.out;
    EXPECT_GT(json_number(r.out, "lock_ms"), std::atof(timeout)) << "when the lock came, after the timeout";
  }
  // The counter-case: 600 ms is above the 500 ms within which the first test expects a lock, so
  // the same run now succeeds.
  const auto r = run_dmt31k({"--measure=1", "--clock=virtual", "--lock-timeout=600"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("{\"locked\": true, ", 0), 0u) << r.out;
  EXPECT_LE(json_number(r.out, "lock_ms"), 600);
}

TEST(Measure, ACarrierBelowItsThresholdNeverLocks) {
  TempDir dir;
  // The simulated carrier has exactly the frequency and rate asked for, so a mistuned receiver
  // cannot be the reason that no lock comes.
  const auto r = run_dmt31k({"--measure=2", "--freq=1500.3", "--sr=21.096", "--clock=virtual", "--lock-timeout=500",
                             "--sim-carriers=1500.3:21.096:3/4:1"},
                            dir.path);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind("{\"locked\": false, \"lock_ms\": null, ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\"ber\": null"), std::string::npos) << "no lock, no bit-error rate";
}

TEST(Measure, AFailingBusIsAFaultWithStatusOneAndTheReasonOnStderr) {
  TempDir dir;
  const auto r = run_dmt31k({"--measure=5", "--clock=virtual", "--sim-module=2"}, dir.path);
  EXPECT_EQ(r.status, 1);
  // Compared whole, not searched: the reason must be the only thing on stderr, and it must come
  // once although the measurement was to last 5 s.
  EXPECT_EQ(r.err, "dmt31k: LPT1 0x378: bus lines error SDA\n");
  EXPECT_EQ(r.out.rfind("{\"locked\": false, ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\"passes\": 0"), std::string::npos);
  // The JSON is still printed in full after the fault, so a script can read the result whatever
  // the status is.
  EXPECT_TRUE(r.out.ends_with("\"faults\": [\"bus\"]}\n")) << r.out;
}

// The pass under way when a device stops answering reads nothing: its cells
// still hold the previous pass's values. It writes no row (nor counts as a
// pass); the failure's event row follows the last pass that was measured.
TEST(Measure, APassADeviceFailureCutShortWritesNoRow) {
  // The script line that breaks a device, paired with the event the log must then hold.
  const struct {
    const char* change;
    const char* event;
  } cases[] = {{"bus sda-low", "bus-fail"}, {"demod off", "demod-fail"}};
  for (const auto& c : cases) {
    TempDir dir;
    std::ofstream(dir.file("f.keys")) << "wait 1000\nsim " << c.change << "\n";
    // The measurement outlasts the wait, so the device goes at 1.0 s with half a second still to
    // run. Passes wrongly recorded after the failure would have time to show up.
    const auto r = run_dmt31k({"--measure=1.5", "--clock=virtual", "i0", "--keys=f.keys", "--log=f.csv"}, dir.path, 60);
    EXPECT_EQ(r.status, 1) << c.change << ": " << r.err;
    const auto rows = read_log(dir.file("f.csv"));
    const auto failed = std::find_if(rows.begin(), rows.end(), [&](const LogRow& row) { return row.event == c.event; });
    // Must hold before the loop: if the event were missing, failed would be the end of the rows,
    // and every row would count as coming before it.
    ASSERT_NE(failed, rows.end()) << c.change;
    long passes = 0;
    for (auto row = rows.begin(); row != rows.end(); ++row) {
      // Event rows are not passes and stay out of the count that is compared with the JSON.
      if (!row->event.empty()) continue;
      ++passes;
      // Vector iterators compare by position, so this checks the order of the rows in the file.
      // The next check does the same for their time stamps.
      EXPECT_LT(row, failed) << c.change << ": a pass row after the failure, at " << row->reading.t_s;
      EXPECT_LE(row->reading.t_s, 1.0) << c.change << ": a pass that ended after the device went, yet has values";
    }
    // Keeps the loop from passing on nothing: the second before the failure must have given a good
    // number of passes.
    EXPECT_GT(passes, 50) << c.change;
    EXPECT_EQ(json_number(r.out, "passes"), passes) << c.change << ": one row per pass";
  }
}

TEST(Measure, TenMinutesOnTheVirtualClockAgreeWithTheirLog) {
  TempDir dir;
  const auto r = run_dmt31k({"--measure=600", "--clock=virtual", "--log=m.csv", "i0"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const auto rows = read_log(dir.file("m.csv"));
  ASSERT_FALSE(rows.empty());
  long passes = 0;
  // The extremes start at the infinities, so the first row replaces both. An ordinary starting
  // value could survive as a false minimum or maximum.
  double snr_min = INFINITY, snr_max = -INFINITY, snr_sum = 0, agc2_sum = 0, ber_max = 0;
  for (const auto& row : rows) {
    // An event row here would also be counted as a pass and would spoil the sums, so the test
    // stops at the first one.
    ASSERT_EQ(row.event, "") << "a clean run has no events";
    ++passes;
    snr_min = std::min(snr_min, row.reading.snr_db);
    snr_max = std::max(snr_max, row.reading.snr_db);
    snr_sum += row.reading.snr_db;
    agc2_sum += row.reading.agc2;
    ber_max = std::max(ber_max, row.reading.ber);
  }
  EXPECT_EQ(json_number(r.out, "passes"), passes) << "one row per pass";
  // 600 s over 30000 passes is 20 ms each, so the average pass must be shorter than that.
  EXPECT_GT(passes, 30000) << "600 s of passes a few ms apart";
  EXPECT_EQ(json_number(r.out, "snr_db", "min"), snr_min);
  EXPECT_EQ(json_number(r.out, "snr_db", "max"), snr_max);
  // Exact equality on doubles is meant. It holds only if the tool adds up the same values in the
  // same order and if the numbers in both the log and the JSON read back without loss. Rounding
  // either output further would break it.
  EXPECT_EQ(json_number(r.out, "snr_db", "mean"), snr_sum / passes);
  EXPECT_EQ(json_number(r.out, "agc2", "mean"), agc2_sum / passes);
  EXPECT_EQ(json_number(r.out, "ber", "max"), ber_max);
  EXPECT_GE(rows.back().reading.t_s - rows.front().reading.t_s, 599.9);
  const std::string text = slurp(dir.file("m.csv"));
  EXPECT_EQ(text.find("t_s,utc,"), 0u) << "the header first";
  // The search starts at 1 to step over the header found at 0, so a hit would be a second one.
  EXPECT_EQ(text.find("t_s,utc,", 1), std::string::npos) << "and once";
  // The pattern is a line start, a first field, a comma and then a character that is neither comma
  // nor newline, so it matches any row whose utc field is filled. The header's own "utc" escapes
  // it because no newline stands before the first line.
  EXPECT_FALSE(std::regex_search(text, std::regex("\n[^,\n]*,[^,\n]"))) << "no wall time on the virtual clock";
}

TEST(Measure, ALostCarrierIsCountedMarkedAndDrawn) {
  TempDir dir;
  // The script's times add up inside the 10 s run: carrier off at 3 s and on at 5 s, demodulator
  // off at 7 s and on at 8 s.
  std::ofstream(dir.file("loss.keys")) << "wait 3000\nsim carrier off\nwait 2000\nsim carrier on\nwait 2000\n"
                                          "sim demod off\nwait 1000\nsim demod on\n";
  const auto r = run_dmt31k(
      {"--measure=10", "--clock=virtual", "i0", "--keys=loss.keys", "--log=loss.csv", "--png=loss.png"}, dir.path);
  EXPECT_EQ(r.status, 1) << r.err;
  // Only the carrier's disappearance counts as a loss; the demodulator failure later in the run
  // does not add one. The fault list works the other way round and names only the demodulator.
  EXPECT_EQ(json_number(r.out, "lock_losses"), 1);
  EXPECT_NE(r.out.find("\"faults\": [\"demod\"]"), std::string::npos) << r.out;
  const auto rows = read_log(dir.file("loss.csv"));
  std::vector<std::string> events;
  bool saw_no_carrier = false;
  for (const auto& row : rows) {
    if (!row.event.empty()) events.push_back(row.event);
    // Remembers whether any row shows the carrier lock gone, so the loss has to appear in the
    // readings as well as in an event row.
    saw_no_carrier = saw_no_carrier || row.reading.car == 0;
  }
  EXPECT_TRUE(saw_no_carrier);
  // Frame sync lost with the carrier has rows of its own, one per counted loss.
  EXPECT_EQ(events, (std::vector<std::string>{"sync-lost", "sync", "demod-fail", "demod-ok"}));
  EXPECT_EQ(std::count(events.begin(), events.end(), "sync-lost"), json_number(r.out, "lock_losses"));
  EXPECT_TRUE(screen::find_text(picture(dir.file("loss.png")), "sync-lost", 13, 0)) << "marked on the picture";

  const auto im = picture(dir.file("loss.png"));
  ASSERT_EQ(im.width, 640);
  ASSERT_EQ(im.height, 480);
  // The band has to show all three states of the run. The last argument is the palette index of
  // the colour named in the message.
  EXPECT_GT(count_colour(im, kBandLeft, kBandTop, kBandRight, kBandBottom, 2), 100) << "locked: green";
  EXPECT_GT(count_colour(im, kBandLeft, kBandTop, kBandRight, kBandBottom, 4), 100) << "no carrier: red";
  EXPECT_GT(count_colour(im, kBandLeft, kBandTop, kBandRight, kBandBottom, 7), 100) << "device failure: grey";
  EXPECT_TRUE(screen::find_text(im, "demod-fail", 13, 0));
  EXPECT_TRUE(screen::find_text(im, "SNR [dB]", 15, 0));
  EXPECT_TRUE(screen::find_text(im, "time [s]", 15, 0));
  EXPECT_TRUE(screen::find_text(im, "loss.csv  1500.000 MHz  21.0960 MS/s  3/4", 15, 0));

  // The saved log draws the same story without a port.
  const auto p = run_dmt31k({"--plot=loss.csv", "--png=again.png"}, dir.path);
  // An ASSERT, since the picture loaded next exists only if the plot succeeded.
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, "");
  const auto again = picture(dir.file("again.png"));
  EXPECT_GT(count_colour(again, kBandLeft, kBandTop, kBandRight, kBandBottom, 4), 100);
  EXPECT_TRUE(screen::find_text(again, "demod-ok", 13, 0));
}

// The script fails and restores the demodulator, then goes through the menu to a hard reset, and
// takes the shot just before it quits. The last pass in the log and the board in the shot must
// then tell the same story.
TEST(SessionLog, TheLastRowIsWhatTheShotShowsAndTheEventsAreLogged) {
  TempDir dir;
  std::ofstream(dir.file("run.keys")) << "wait 12000\nkey Enter\nwait 2000\nsim demod off\nwait 1000\nsim demod on\n"
                                         "wait 2000\nkey Up\nkey Up\nkey Enter\nwait 300\nkey Esc\nwait 2000\n"
                                         "shot board.png\nquit\n";
  const auto r = run_dmt31k({"--headless", "--keys=run.keys", "--log=run.csv"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = read_log(dir.file("run.csv"));
  std::vector<std::string> events;
  const LogRow* last = nullptr;
  for (const auto& row : rows) {
    // Points into rows, which must not be changed while last is in use. Event rows are passed over
    // because the board is compared with the readings of a pass.
    if (row.event.empty()) last = &row;
    else events.push_back(row.event);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"demod-fail", "demod-ok", "hard-reset"}));
  ASSERT_NE(last, nullptr);
  const auto& v = last->reading;
  const auto shot = picture(dir.file("board.png"));
  char text[32];
  // Compares one value of the board. Values stand 21 pixels apart in two blocks that start at 44
  // and 294, so row 3 of the lower block is at 294 + 63 = 357.
  auto shows = [&](int row, int y0, const char* s) {
    return screen::text_at(shot, 554, y0 + 21 * row, s, 15, 1);
  };
  // Each value is printed with the number of decimals the board uses, since the log may hold more
  // digits than the screen shows.
  std::snprintf(text, sizeof text, "%.3f", v.rx_mhz);
  EXPECT_TRUE(shows(0, 44, text));
  std::snprintf(text, sizeof text, "%.2f", v.offset_mhz);
  EXPECT_TRUE(shows(1, 44, text));
  std::snprintf(text, sizeof text, "%.4f", v.sr_msps);
  EXPECT_TRUE(shows(2, 44, text));
  EXPECT_TRUE(shows(3, 44, v.cr.c_str()));
  std::snprintf(text, sizeof text, "%.1f", v.snr_db);
  EXPECT_TRUE(shows(4, 44, text));
  std::snprintf(text, sizeof text, "%.1e", v.ber);
  EXPECT_TRUE(shows(5, 44, text));
  EXPECT_TRUE(shows(0, 294, v.car ? "LOCK" : "UNLOCK"));
  EXPECT_TRUE(shows(1, 294, v.fsync ? "LOCK" : "UNLOCK"));
  std::snprintf(text, sizeof text, "%.0f", v.agc1);
  EXPECT_TRUE(shows(3, 294, text));
  std::snprintf(text, sizeof text, "%.0f", v.agc2);
  EXPECT_TRUE(shows(4, 294, text));
}

TEST(SessionLog, FormWritesAreEventsInTheOrderMade) {
  TempDir dir;
  std::ofstream(dir.file("run.keys"))
      << "wait 12000\nkey Enter\nwait 500\n"
         "key Down Right\ntype 27.5\nkey Enter\nwait 100\nkey Esc Up\nwait 300\n"          // Symb Rate
         "key Down Down Down Down Down Down\nwait 100\nkey Right\nwait 100\nkey Right\n"  // Demod IC, RCR
         "type 3\nkey Enter\nwait 100\nkey Esc Up\nkey Left Left\nwait 300\n"             // K = 3
         "key Up\nwait 100\nkey Right\nwait 100\nkey Right\ntype 1750\nkey Enter\nwait 300\n";  // Frequency
  const auto r = run_dmt31k({"--headless", "--keys=run.keys", "--log=ev.csv", "i0"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> events;
  double last_t = 0;
  for (const auto& row : read_log(dir.file("ev.csv"))) {
    // Equal times are allowed, as an event and a pass can share a stamp; only a step backwards is
    // an error.
    EXPECT_GE(row.reading.t_s, last_t) << "rows in clock order";
    last_t = row.reading.t_s;
    // The list is compared whole, so it also proves that nothing extra was logged: each typed
    // value gives one event, and the rate change brings the sync loss directly behind it. The
    // typed 27.5 and 1750 appear as 27.500000 and 1750.000.
    if (!row.event.empty()) events.push_back(row.event);
  }
  // 27.5 MBaud is no carrier's rate at 1500 MHz: frame sync goes with it.
  EXPECT_EQ(events, (std::vector<std::string>{"sr 27.500000", "sync-lost", "reg 0x01=0xd7", "tune 1750.000"}));
}

TEST(SessionLog, ARateRefusedInStandbyStaysOffTheBoardAndTheLog) {
  TempDir dir;
  // The register is put into standby first, and only then is 27.5 typed as the symbol rate. The
  // order matters, because the refusal depends on the standby bit being set already.
  std::ofstream(dir.file("run.keys"))
      << "wait 12000\nkey Enter\nwait 500\n"
         "key Down Down Down Down Down Down\nwait 100\nkey Right\nwait 100\nkey Down Right\n"  // Demod IC, MACR
         "type 1\nkey Enter\nwait 100\nkey Esc Up\nkey Left Left\nwait 300\n"                  // STDBY = 1
         "key Up Up Up Up Up\nwait 100\nkey Right\ntype 27.5\nkey Enter\nwait 100\nkey Esc\nwait 2000\n"
         "shot board.png\n";
  const auto r = run_dmt31k({"--headless", "--keys=run.keys", "--log=sb.csv", "i0"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> events;
  int passes = 0;
  for (const auto& row : read_log(dir.file("sb.csv"))) {
    if (!row.event.empty()) {
      events.push_back(row.event);
      continue;
    }
    ++passes;
    // Each pass, before and after the refused entry, must carry the old rate exactly; 27.5 in even
    // one row would mean that the log took the typed value for the real one.
    EXPECT_EQ(row.reading.sr_msps, 21.096) << "at " << row.reading.t_s;
  }
  // Without passes the check in the loop would never have run.
  EXPECT_GT(passes, 10);
  EXPECT_EQ(events, (std::vector<std::string>{"reg 0x02=0xb1", "sync-lost"})) << "no sr event";
  const auto shot = picture(dir.file("board.png"));
  // Row 2 of the upper block, at 44 + 42 = 86. The board and the form are checked separately,
  // since either could keep the typed value.
  EXPECT_TRUE(screen::text_at(shot, 554, 44 + 21 * 2, "21.0960", 15, 1)) << "the board";
  EXPECT_TRUE(screen::find_text(shot, "21.0960", 0, 3)) << "the form";
}

TEST(SessionLog, MenuQuitIsTheLastEvent) {
  TempDir dir;
  std::ofstream(dir.file("run.keys")) << "wait 12000\nkey Enter\nwait 500\nkey Up\nkey Enter\nkey Enter\nwait 100\n"
                                         "key n\n";
  const auto r = run_dmt31k({"--headless", "--keys=run.keys", "--log=q.csv", "i0"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = read_log(dir.file("q.csv"));
  ASSERT_FALSE(rows.empty());
  // The quit row must come after all the passes, so no reading may be written once the user has
  // left.
  EXPECT_EQ(rows.back().event, "quit");
  EXPECT_GT(rows.size(), 10u);
}

TEST(SessionLog, AWriteErrorIsOneLineTheRunGoesOnAndEndsWithStatusThree) {
  TempDir dir;
  std::ofstream(dir.file("run.keys")) << "wait 12000\nkey Enter\nwait 6000\nshot after.png\n";
  RunResult r;
  {
    // The inner braces end the limit's lifetime right after the run, so that it does not outlast
    // the run it is meant for. The result is declared outside to survive them.
    FileSizeLimit limit(24000);
    r = run_dmt31k({"--headless", "--keys=run.keys", "--log=full.csv", "i0"}, dir.path);
  }
  EXPECT_EQ(r.status, 3);
  // The session goes on for seconds after the log is full, with more passes to write, so this also
  // shows that the error is not repeated for each row.
  EXPECT_EQ(lines_of(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("full.csv: write error"), std::string::npos) << r.err;
  // The shot is the last line of the script, after the wait in which the log fills up, so its file
  // proves that the script ran to its end.
  EXPECT_EQ(access(dir.file("after.png").c_str(), F_OK), 0) << "the session went on";

  RunResult m;
  {
    // The same limit for the measure mode. The log name is reused; --log begins the file anew, so
    // the run reaches the limit by its own rows.
    FileSizeLimit limit(24000);
    m = run_dmt31k({"--measure=30", "--clock=virtual", "i0", "--log=full.csv"}, dir.path);
  }
  EXPECT_EQ(m.status, 3);
  EXPECT_EQ(m.out.rfind("{\"locked\": true", 0), 0u) << "the measurement itself is reported";
}

// One refused command line: its arguments, the exit status, and a piece of text that must stand in
// the single line on stderr. In the table, status 3 goes with output that cannot be written, and
// status 2 with wrong options or input.
struct BadRun {
  std::vector<std::string> args;
  int status;
  const char* says;
};

class BadInput : public ::testing::TestWithParam<BadRun> {};

// Each case gets its own directory with all the files below, whether it uses them or not, so the
// table can name any of them.
TEST_P(BadInput, OneLineAndAStatusNeverACrash) {
  TempDir dir;
  std::ofstream(dir.file("empty.csv"));
  std::ofstream(dir.file("other.csv")) << "freq,level\n950,1\n";  // neither a log nor a sweep
  std::ofstream(dir.file("bad.csv")) << measurement::kLogHeader << "\n1.0,,1500,x,,,,,,,,,,,,,\n";
  std::ofstream(dir.file("header.csv")) << measurement::kLogHeader << "\n";
  std::ofstream(dir.file("sweep_header.csv")) << "mhz,agc1,agc2,power_db,pll_lock\n";
  std::ofstream(dir.file("events.csv")) << measurement::kLogHeader << "\n1.000000,,,,,,,,,,,,,,,,quit\n";
  std::ofstream(dir.file("s.keys")) << "wait 10\nkey Enter\n";
  // A valid row without its time stamp, which is put in front of it below. The stamp is then the
  // only thing that can be wrong with such a row.
  const std::string pass_row = ",,1500,0.3,21.096,3/4,9,0.002,,,1,1,1,-35,9000,0,\n";
  std::ofstream(dir.file("late.csv")) << measurement::kLogHeader << "\n100000000000000000" << pass_row;
  std::ofstream(dir.file("wide.csv")) << measurement::kLogHeader << "\n1.000000" << pass_row << "-1e308" << pass_row
                                      << "1e308" << pass_row;
  // 9007199254.740992 s is 2 to the power 53 in microseconds, the point from which a double can no
  // longer hold every whole number. The case expects this very value to be refused.
  std::ofstream(dir.file("edge.csv")) << measurement::kLogHeader << "\n1.000000" << pass_row << "9007199254.740992"
                                      << pass_row;
  for (const char* name : {"huge.csv", "huge_log.csv"}) {  // 1 GB, sparse: no disk used
    const int fd = open(dir.file(name).c_str(), O_WRONLY | O_CREAT, 0644);
    if (std::string(name) == "huge_log.csv") {
      const std::string header = std::string(measurement::kLogHeader) + "\n";
      ASSERT_EQ(write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    }
    // Stretches the file to 2^30 bytes. The header written before stays in place and the rest
    // reads as zeros.
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    close(fd);
  }
  const auto& c = GetParam();
  const auto r = run_dmt31k(c.args, dir.path);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(lines_of(r.err), 1) << r.err;
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  // A script that reads stdout must not find half a result there when the run was refused.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(access(dir.file("out.png").c_str(), F_OK), 0) << "no picture of bad input";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadRun{{"--freq=949.9", "--measure=1"}, 2, "--freq=949.9: expected MHz from 950 to 2150"},
        BadRun{{"--freq=2150.5", "--measure=1"}, 2, "--freq"},
        BadRun{{"--sr=0.9", "--measure=1"}, 2, "--sr=0.9: expected MS/s from 1 to 50"},
        BadRun{{"--sr=nan", "--measure=1"}, 2, "--sr"},
        BadRun{{"--measure=-1"}, 2, "--measure"},
        BadRun{{"--measure=1", "--lock-timeout=soon"}, 2, "--lock-timeout"},
        BadRun{{"--freq=1500"}, 2, "go with --measure"},
        BadRun{{"--lock-timeout=3000"}, 2, "--lock-timeout goes with --measure"},
        BadRun{{"--measure=1", "--sweep"}, 2, "separate modes"},
        BadRun{{"--png=out.png"}, 2, "--png goes with"},
        BadRun{{"--plot=bad.csv"}, 2, "--plot needs --png"},
        BadRun{{"--measure=1", "--keys=s.keys"}, 2, "s.keys:2: --measure takes only wait and sim lines"},
        BadRun{{"--headless", "--keys=s.keys", "--log=no/such/dir/x.csv"}, 3, "no/such/dir/x.csv: cannot write"},
        BadRun{{"--measure=1", "--log=no/such/dir/x.csv"}, 3, "no/such/dir/x.csv: cannot write"},
        BadRun{{"--measure=1", "--png=no/such/dir/x.png"}, 3, "no/such/dir/x.png: cannot write"},
        BadRun{{"--measure=5", "--clock=virtual", "--log=/dev/full"}, 3, "/dev/full: cannot write (No space"},
        BadRun{{"--plot=missing.csv", "--png=out.png"}, 2, "missing.csv: cannot read"},
        BadRun{{"--plot=empty.csv", "--png=out.png"}, 2, "empty.csv: empty file"},
        BadRun{{"--plot=other.csv", "--png=out.png"}, 2, "other.csv: not a measurement log"},
        BadRun{{"--plot=bad.csv", "--png=out.png"}, 2, "bad.csv:2: not a log row"},
        BadRun{{"--plot=header.csv", "--png=out.png"}, 2, "header.csv: the log holds no row"},
        BadRun{{"--plot=events.csv", "--png=out.png"}, 2, "events.csv: the log holds no pass"},
        BadRun{{"--plot=sweep_header.csv", "--png=out.png"}, 2, "sweep_header.csv: the sweep holds no row"},
        BadRun{{"--utc", "--measure=1"}, 2, "--utc goes with --plot or --measure with --png"},
        BadRun{{"--utc", "--scan"}, 2, "--utc goes with --plot or --measure with --png"},
        BadRun{{"--plot=late.csv", "--png=out.png"}, 2, "late.csv:2: not a log row (a time stamp outside"},
        BadRun{{"--plot=wide.csv", "--png=out.png"}, 2, "wide.csv:3: not a log row (a time stamp outside"},
        BadRun{{"--plot=edge.csv", "--png=out.png"}, 2, "edge.csv:3: not a log row (a time stamp outside"},
        BadRun{{"--plot=huge.csv", "--png=out.png"}, 2, "huge.csv: the first line is not a header"},
        BadRun{{"--plot=huge_log.csv", "--png=out.png"}, 2, "huge_log.csv:2: line too long"},
        BadRun{{"--plot=s.keys", "--png=no/such/dir/out.png"}, 2, "s.keys: not a measurement log"}),
    [](const ::testing::TestParamInfo<BadRun>& info) {
      // GoogleTest needs parameter names that are unique and made of letters, digits and
      // underscores. The index keeps apart arguments that turn into the same text: the fourth case
      // becomes __sr_nan__measure_1_3.
      std::string name;
      for (const auto& a : info.param.args)
        for (char c : a) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name + "_" + std::to_string(info.index);
    });

TEST(Measure, APictureNamedByAFifoIsCheckedWithoutOpeningItAndWrittenIntoIt) {
  // Opening a FIFO for writing waits for a reader: the check before the
  // measurement must not; the picture at the end goes into it.
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("m.png").c_str(), 0644), 0);
  // Held open here too, so that the reader ends even if the run never writes it.
  // The reading end is opened before the thread, so that a late thread
  // cannot miss the writer.
  const int keep = open(dir.file("m.png").c_str(), O_RDWR);
  // These ASSERTs stand before the thread starts. One that returned while the thread was still
  // joinable would end the whole program, so none may be added between the start and the join.
  ASSERT_GE(keep, 0);
  const int in = open(dir.file("m.png").c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  // Filled by the reader thread and looked at only after the join, so it needs no lock.
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    // read returns 0 only when the last writing end of the FIFO is closed, so the loop collects
    // the picture however many pieces it arrives in.
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    close(in);
  });
  const auto r = run_dmt31k({"--measure=1", "--clock=virtual", "i0", "--png=m.png"}, dir.path, 60);
  // Has to come before the join: this descriptor is open for writing too, and while it is open the
  // reader never sees the end and the join would wait forever.
  close(keep);
  reader.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got.substr(0, 8), "\x89PNG\r\n\x1a\n");
  struct stat st {};
  // lstat looks at the name itself and does not follow a link, so a link or a regular file put in
  // the FIFO's place would be noticed.
  ASSERT_EQ(lstat(dir.file("m.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays";
}

TEST(Plot, APictureToStandardOutputOrADeviceIsWrittenNotReplaced) {
  TempDir dir;
  // A single row also covers the smallest plot, in which the first and the last time are the same.
  std::ofstream(dir.file("one.csv")) << measurement::kLogHeader
                                     << "\n1.000000,,1500,0.3,21.096,3/4,9,0.002,,,1,1,1,-35,9000,0,\n";
  const auto r = run_dmt31k({"--plot=one.csv", "--png=/dev/stdout"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  // The signature must be the first thing in the output, so no message may be printed ahead of the
  // picture.
  EXPECT_EQ(r.out.substr(0, 8), "\x89PNG\r\n\x1a\n") << "the picture reached standard output";
  std::ofstream(dir.file("two.csv")) << slurp(dir.file("one.csv"));
  const auto n = run_dmt31k({"--plot=two.csv", "--png=/dev/null"}, dir.path);
  EXPECT_EQ(n.status, 0) << n.err;
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  // Still a character device: a picture saved by renaming a finished file over the target would
  // have left a regular file here.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(Measure, ALogAnotherRunIsWritingIsRefusedBeforeMeasuringAndKeepsItsRows) {
  TempDir dir;
  const std::string path = dir.file("busy.csv");
  // Text that is no log, so any write, truncation or new header by the refused run shows in the
  // exact comparison below.
  std::ofstream(path) << "rows of the other run\n";
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The lock belongs to this open file and lasts until the descriptor is closed after the loop.
  // LOCK_NB makes an unexpected holder a test failure and not a hang.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // as the other run holds it
  // The measure mode and the scripted session must both refuse. Only the second uses q.keys, and
  // its quit ends the run should the log be accepted by mistake.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--measure=2", "--clock=virtual", "i0", "--log=busy.csv"},
        std::vector<std::string>{"--headless", "--keys=q.keys", "--log=busy.csv"}}) {
    std::ofstream(dir.file("q.keys")) << "wait 100\nquit\n";
    const auto r = run_dmt31k(args, dir.path, 60);
    EXPECT_EQ(r.status, 3) << args[0];
    EXPECT_EQ(r.err, "dmt31k: busy.csv: another run is writing this log\n");
    EXPECT_EQ(r.out, "") << "nothing measured";
    EXPECT_EQ(slurp(path), "rows of the other run\n");
  }
  close(fd);
  // The lock went with the descriptor, so the same name now works, and --log replaces the other
  // run's rows with a fresh header.
  const auto r = run_dmt31k({"--measure=1", "--clock=virtual", "i0", "--log=busy.csv"}, dir.path, 60);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path).rfind(measurement::kLogHeader, 0), 0u) << "free again: the log is ours";
}

TEST(Plot, ALogOrSweepThatBeginsWithAByteOrderMarkIsDrawn) {
  TempDir dir;
  // The three bytes are the UTF-8 byte order mark, which some editors and spreadsheets put in
  // front. It must be skipped before the header is compared, for a log here and for a sweep below.
  std::ofstream(dir.file("bom.csv")) << "\xEF\xBB\xBF" << measurement::kLogHeader
                                     << "\n1.000000,,1500,0.3,21.096,3/4,9,0.002,,,1,1,1,-35,9000,0,\n"
                                        "2.000000,,1500,0.3,21.096,3/4,9,0.002,,,1,1,1,-35,9000,0,\n";
  auto r = run_dmt31k({"--plot=bom.csv", "--png=log.png"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(picture(dir.file("log.png")).width, 640);
  std::ofstream(dir.file("bom_sweep.csv")) << "\xEF\xBB\xBF" << "mhz,agc1,agc2,power_db,pll_lock\n"
                                           << "950.000,-20,30000,6.78,1\n952.000,-20,30000,6.78,1\n";
  r = run_dmt31k({"--plot=bom_sweep.csv", "--png=sweep.png"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(picture(dir.file("sweep.png")).width, 640);
}

TEST(Plot, APictureThatCannotBeSavedIsStatusThree) {
  TempDir dir;
  std::ofstream(dir.file("one.csv")) << measurement::kLogHeader
                                     << "\n1.000000,,1500,0.3,21.096,3/4,9,0.002,,,1,1,1,-35,9000,0,\n";
  // The input is good, so the failure lies in the saving alone and gives status 3. The table's
  // last case has the same unusable path but also a bad input, and there the input decides: status
  // 2.
  const auto r = run_dmt31k({"--plot=one.csv", "--png=no/such/dir/out.png"}, dir.path);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(lines_of(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("no/such/dir/out.png"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// --log starts afresh; --log-append keeps what a restarted bench logged
// before, with the header once, and refuses a file that is not such a log.
TEST(LogAppend, KeepsTheEarlierRowsWithOneHeaderAndRefusesAnotherFile) {
  TempDir dir;
  const std::string path = dir.file("bench.csv");
  // The append is tried from a missing file first and from an existing file of zero length second.
  // Either way the first run must write the header and the second must not.
  for (const char* start : {"", "empty"}) {
    if (*start) std::ofstream(path, std::ios::trunc).flush();  // an empty file takes the header
    else std::remove(path.c_str());
    const auto first = run_dmt31k({"--measure=1", "--clock=virtual", "i0", "--log-append=bench.csv"}, dir.path, 60);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string once = slurp(path);
    const auto second = run_dmt31k({"--measure=1", "--clock=virtual", "i0", "--log-append=bench.csv"}, dir.path, 60);
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string twice = slurp(path);
    // The whole text of the first run must be a prefix of the second, so no earlier byte may be
    // rewritten.
    EXPECT_EQ(twice.rfind(once, 0), 0u) << "the first run's rows stay, in front";
    EXPECT_GT(twice.size(), once.size() + 100);
    EXPECT_EQ(twice.find(measurement::kLogHeader, 1), std::string::npos) << "one header";
    // One line is the header, and each of the others must parse. This would also catch a first run
    // whose last row lacked its newline and ran into the next one.
    EXPECT_EQ(read_log(path).size(), static_cast<std::size_t>(lines_of(twice) - 1)) << "every row reads back";
  }
  // Runs over the file that the appends left behind, so its rows have to go. The run after it must
  // then give the same number of lines, where an append would roughly double it.
  const auto afresh = run_dmt31k({"--measure=1", "--clock=virtual", "i0", "--log=bench.csv"}, dir.path, 60);
  ASSERT_EQ(afresh.status, 0) << afresh.err;
  const auto rows_once = lines_of(slurp(path));
  const auto again = run_dmt31k({"--measure=1", "--clock=virtual", "i0", "--log=bench.csv"}, dir.path, 60);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(lines_of(slurp(path)), rows_once) << "--log starts afresh";

  // A sweep, a header that begins like the log's but stops after two columns, and a text without a
  // newline. The second shows that matching the start of the header is not enough.
  for (const char* other : {"mhz,agc1,agc2,power_db,pll_lock\n1400.000,20,49920,2.36,1\n", "t_s,utc\n", "x"}) {
    std::ofstream(path, std::ios::trunc) << other;
    const auto r = run_dmt31k({"--measure=1", "--clock=virtual", "i0", "--log-append=bench.csv"}, dir.path, 60);
    EXPECT_EQ(r.status, 2) << other;
    EXPECT_NE(r.err.find("bench.csv: not a log of this tool's columns"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing measured";
    // Byte for byte, so the refusal must come before anything is written, even a missing final
    // newline.
    EXPECT_EQ(slurp(path), other) << "left as it was";
  }
  std::ofstream(dir.file("q.keys")) << "wait 100\nquit\n";
  std::ofstream(path, std::ios::trunc) << "other\n";
  const auto r = run_dmt31k({"--headless", "--keys=q.keys", "--log-append=bench.csv"}, dir.path, 60);
  EXPECT_EQ(r.status, 2) << "a session refuses it too";
  EXPECT_EQ(slurp(path), "other\n");
  // Two log options at once contradict each other and are refused like any other wrong command
  // line.
  const auto both = run_dmt31k({"--measure=1", "i0", "--log=a.csv", "--log-append=b.csv"}, dir.path, 60);
  EXPECT_EQ(both.status, 2);
}

}  // namespace

namespace {

// A half-typed value stands on the screen as long as the user leaves it
// there; the passes (the log, the instrument's readings) go on meanwhile,
// while the screen stands still as it does during any edit, and Esc is no
// way out of a half-typed value: Backspace cancels it.
TEST(SessionLog, PassesGoOnWhileAValueIsHalfTyped) {
  TempDir dir;
  // Only the digit 2 is typed, with no Enter. The waits add up to 33.5 s, 20 s of them between the
  // two shots with the value left open.
  std::ofstream(dir.file("run.keys")) << "wait 12000\nkey Enter\nwait 500\n"
                                         "key Down Right\ntype 2\nwait 500\nshot typing.png\nwait 20000\n"
                                         "shot still.png\nkey Esc\nwait 100\nshot esc.png\nkey Backspace\n"
                                         "wait 100\nkey Esc Up\nwait 300\n";
  const auto r = run_dmt31k({"--headless", "--keys=run.keys", "--log=ev.csv", "i0"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  double last_t = -1, widest_gap = 0, end_t = 0;
  for (const auto& row : read_log(dir.file("ev.csv"))) {
    // Event rows are left out, because one of them could split a gap and hide that the passes had
    // stopped.
    if (!row.event.empty()) continue;
    // -1 marks that there is no earlier pass yet, so the time before the first one is not taken
    // for a gap.
    if (last_t >= 0) widest_gap = std::max(widest_gap, row.reading.t_s - last_t);
    end_t = last_t = row.reading.t_s;
  }
  EXPECT_GT(end_t, 32.0) << "passes up to the end";
  EXPECT_LT(widest_gap, 1.0) << "no pass for " << widest_gap << " s";
  const auto typing = picture(dir.file("typing.png")), still = picture(dir.file("still.png"));
  // The pictures are compared pixel by pixel, so a single refreshed reading on the board would
  // show. The comparison stands inside EXPECT_TRUE, so a failure does not print the pixel data.
  EXPECT_TRUE(typing.pixels == still.pixels) << "the screen stands still while a value is typed";
  EXPECT_TRUE(picture(dir.file("esc.png")).pixels == still.pixels) << "Esc does not leave a half-typed value";
}

}  // namespace

namespace {

// The board shows the frequency asked for; what is recorded is the tuned
// one (the synthesizer's step), so that it and the offset measured from it
// add up to the carrier (1500.3 MHz here), in the log as in the JSON.
TEST(SessionLog, TheRecordedFrequencyPlusTheOffsetIsTheCarrier) {
  TempDir dir;
  std::ofstream(dir.file("run.keys")) << "wait 12000\nkey Enter\nwait 500\n"
                                         "key Down Down Down Down Down\nwait 100\nkey Right\nwait 100\nkey Right\n"
                                         "type 1500.3\nkey Enter\nwait 3000\nshot board.png\n";
  const auto r = run_dmt31k({"--headless", "--keys=run.keys", "--log=f.csv", "i0"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(screen::text_at(picture(dir.file("board.png")), kValueX, info_y(0), "1500.300", 15, 1))
      << "the board shows what was asked for";
  const auto rows = read_log(dir.file("f.csv"));
  ASSERT_FALSE(rows.empty());
  const auto& last = rows.back().reading;
  // An event row leaves its readings blank, so this also catches a log that ends in one. Without
  // an offset the sum below would mean nothing.
  ASSERT_TRUE(measurement::has(last.offset_mhz));
  EXPECT_NEAR(last.rx_mhz, 1500.25, 1e-9) << "the synthesizer's step";
  // Worked through: 1500.25 tuned plus an offset of about 0.05 gives 1500.3. Logging the requested
  // 1500.3 instead would count the 0.05 twice and give 1500.35, outside the tolerance.
  EXPECT_NEAR(last.rx_mhz + last.offset_mhz, 1500.3, 0.01);
  const auto m = run_dmt31k({"--measure=1", "--clock=virtual", "--freq=1500.3"}, dir.path);
  ASSERT_EQ(m.status, 0) << m.err;
  // The JSON gives the offset as statistics over the passes, so its mean is added to the one tuned
  // frequency.
  EXPECT_NEAR(json_number(m.out, "rx_mhz") + json_number(m.out, "offset_mhz", "mean"), 1500.3, 0.01);
}

}  // namespace
