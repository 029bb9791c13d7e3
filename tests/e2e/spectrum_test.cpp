// The sweep, the blind scan and the spectrum screen as a user runs them:
// the CSV and status of the no-UI modes, their pictures, and the screen on
// F2 driven by key scripts and read from its screenshots.
#include <gtest/gtest.h>

#include <regex>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/screen/png.h"
#include "support/run_binary.h"
#include "support/screen.h"
#include "support/screen_run.h"

namespace {

platform::IndexedImage picture(const TempDir& dir, const std::string& name) { return screen::load(dir.file(name)); }

// The no-UI modes on the virtual clock without the calibration, so that a
// whole sweep takes well under a second.
RunResult run(const TempDir& dir, std::vector<std::string> args) {
  // Both go in front of the caller's arguments. The vector is taken by value, so the caller's own
  // list stays as it was.
  args.insert(args.begin(), {"i0", "--clock=virtual"});
  return run_dmt31k(args, dir.path);
}

TEST(SweepCli, TheCsvShowsTheCarrierAboveTheFloor) {
  TempDir dir;
  const auto r = run(dir, {"--sweep=1400:1600:2", "--png=sweep.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto rows = lines_of(r.out);
  // From 1400 to 1600 by 2 is 101 points, both ends included, plus the header. Row i stands for
  // 1400 + 2 * (i - 1) MHz.
  ASSERT_EQ(rows.size(), 102u);
  EXPECT_EQ(rows[0], "mhz,agc1,agc2,power_db,pll_lock");
  EXPECT_EQ(rows[1].substr(0, 9), "1400.000,");
  EXPECT_EQ(rows[101].substr(0, 9), "1600.000,");
  auto power = [&](int row) {
    double mhz = 0, db = 0;
    int agc1 = 0, lock = 0;
    unsigned agc2 = 0;
    // All five fields must be read; the count catches a row that is short or has something other
    // than numbers.
    EXPECT_EQ(std::sscanf(rows[row].c_str(), "%lf,%d,%u,%lf,%d", &mhz, &agc1, &agc2, &db, &lock), 5) << rows[row];
    return db;
  };
  EXPECT_NEAR(power(1), 2.35, 0.2) << "the floor at 1400 MHz";
  // Row 51 is 1400 + 50 * 2 = 1500 MHz, the step nearest the carrier. Asking for 8 dB over the
  // floor leaves 1 dB of room below its 9.
  EXPECT_GT(power(51), 2.35 + 8) << "the 9 dB carrier at 1500.3 MHz";
  // The last column is pll_lock, so the last character of a row tells whether the tuner locked.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].back(), '1') << rows[i];
  const auto shot = picture(dir, "sweep.png");
  EXPECT_TRUE(screen::find_text(shot, "Sweep 1400..1600 MHz by 2 MHz", 15, 0));
  EXPECT_TRUE(screen::find_text(shot, "frequency [MHz]", 15, 0));
  EXPECT_TRUE(screen::find_text(shot, "relative power [dB]", 15, 0));
}

TEST(SweepCli, EachRowNamesTheFrequencyTheTunerWasSetTo) {
  TempDir dir;
  const auto r = run(dir, {"--sweep=1150:1900:7.3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = lines_of(r.out);
  // 750 / 7.3 is 102.7, so 102 whole steps fit after the first point and the last row is asked for
  // 1894.6 MHz. The end of the range is not added as a row of its own.
  ASSERT_EQ(rows.size(), 104u);  // the header and 103 steps
  // Row 5 is the fifth point, 1150 + 4 * 7.3 = 1179.2. Its neighbours on the 0.125 MHz grid are
  // 1179.125 and 1179.250, and the second is nearer.
  EXPECT_EQ(rows[5].substr(0, 9), "1179.250,") << "asked for 1179.2; the synthesizer steps by 0.125 MHz";
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const double mhz = std::stod(rows[i]);
    const double asked = 1150 + 7.3 * static_cast<double>(i - 1);
    // Half a synthesizer step is the furthest a rounded frequency can lie from the one asked for;
    // the tiny extra allows for floating-point error.
    EXPECT_NEAR(mhz, asked, 0.0625 + 1e-9) << rows[i];
    // A multiple of 0.125 becomes a whole number when multiplied by 8, so this shows that the row
    // names a frequency the synthesizer can produce.
    EXPECT_DOUBLE_EQ(mhz * 8, std::round(mhz * 8)) << rows[i];
  }
}

TEST(SweepCli, BlindScanLocksEveryRateTheSymbolRateTakes) {
  // The lowest value and two near 50 are tried, each alone on the band, so exactly one row is
  // expected and a miss points to that rate.
  for (const double sr : {1.0, 47.0, 50.0}) {
    TempDir dir;
    char carriers[64];
    std::snprintf(carriers, sizeof carriers, "--sim-carriers=1500:%g:3/4:10", sr);
    const auto r = run(dir, {"--blindscan=1300:1700:2", carriers});
    ASSERT_EQ(r.status, 0) << sr << ": " << r.err;
    const auto rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    double mhz = 0, found = 0;
    ASSERT_EQ(std::sscanf(rows[1].c_str(), "%lf,%lf", &mhz, &found), 2) << rows[1];
    EXPECT_NE(rows[1].find(",3/4,"), std::string::npos) << sr << ": " << rows[1];
    // The tolerance is 1 percent of the rate: 0.01 at 1 but 0.5 at 50.
    EXPECT_NEAR(found, sr, 0.01 * sr) << rows[1];
    EXPECT_NEAR(mhz, 1500, 0.1) << rows[1];
  }
}

TEST(SweepCli, ADeviceLostDuringTheTriesIsAFailureNotANoLock) {
  struct Case {
    const char* when;  // a moment during the tries, on the virtual clock
    const char* what;
    // The later the failure, the more rows: one at 2000, two at 2300 and three at 3000. The peak
    // being tried at that moment gets no row.
    std::size_t rows;  // the peaks tried before it, all locked
    const char* says;
  };
  const Case cases[] = {
      {"2000", "demod off", 1, "demodulator 0xd0 does not respond"},
      {"3000", "demod off", 3, "demodulator 0xd0 does not respond"},  // during the last peak's try
      {"2300", "tuner off", 2, "tuner 0xc2 does not respond"},
      {"2300", "bus sda-low", 2, "the bus stopped working"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at " + c.when);
    TempDir dir;
    // The key script needs no screen here: its commands act on the simulation at their time on the
    // virtual clock while the scan runs.
    std::ofstream(dir.file("lose.keys")) << "wait " << c.when << "\nsim " << c.what << "\n";
    const auto r = run(dir, {"--blindscan", "--keys=lose.keys"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("dmt31k: --blindscan: ") + c.says + "; the peaks left were not tried\n");
    const auto rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), c.rows + 1) << r.out;
    // Only the locked column is followed by another field and holds a plain 1, so this text marks
    // a locked row. An unlocked row would mean the failure was taken for an empty peak.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_NE(rows[i].find(",1,"), std::string::npos) << rows[i];
  }
}

TEST(SweepCli, BlindScanListsTheTransponderAndMarksIt) {
  TempDir dir;
  const auto r = run(dir, {"--blindscan=1400:1600:2", "--png=scan.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = lines_of(r.out);
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_EQ(rows[0], "mhz,sr_msps,cr,snr_db,locked,lock_ms");
  double mhz = 0, sr = 0;
  char cr[8] = {};
  int locked = 0;
  // The signal-to-noise field is read but not stored, so it does not count and a full row gives 4.
  // The width 7 leaves room for the closing zero in cr.
  ASSERT_EQ(std::sscanf(rows[1].c_str(), "%lf,%lf,%7[^,],%*f,%d", &mhz, &sr, cr, &locked), 4) << rows[1];
  EXPECT_NEAR(mhz, 1500.3, 0.1);
  EXPECT_NEAR(sr, 21.096, 0.1);
  EXPECT_STREQ(cr, "3/4");
  EXPECT_EQ(locked, 1);
  const auto shot = picture(dir, "scan.png");
  EXPECT_TRUE(screen::find_text(shot, "Blind scan 1400..1600 MHz by 2 MHz: 1 of 1 peaks locked", 15, 0));
  // Colour 10 is the green of a locked peak's label, so the text in that colour shows both the
  // place and the result.
  EXPECT_TRUE(screen::find_text(shot, "1500.3", 10, 0)) << "the label over the mark";
}

TEST(SweepCli, BadInputIsOneLineAndStatusTwo) {
  // The list goes through a start too low, an end too high, a reversed range, a step too small and
  // one too large, letters, no value, and a range without width.
  const char* const bad[] = {
      "--sweep=900:2150:2",  "--sweep=950:2200:2", "--sweep=1500:1400:2", "--sweep=950:2150:0.05",
      "--sweep=950:2150:50", "--sweep=950:x:2",    "--sweep=",            "--blindscan=1000:1000:1",
  };
  for (const char* arg : bad) {
    TempDir dir;
    const auto r = run(dir, {arg});
    EXPECT_EQ(r.status, 2) << arg;
    EXPECT_EQ(r.out, "") << arg;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << arg << ": " << r.err;
    // The message must repeat the argument as typed, so the user can see which one was refused.
    EXPECT_NE(r.err.find(arg), std::string::npos) << r.err;
  }
  TempDir dir;
  // Each option is fine by itself; only the pair is refused.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--sweep", "--blindscan"}, {"--sweep", "--scan"}, {"--sweep", "--headless"}, {"--sweep", "--log=x.csv"}}) {
    const auto r = run(dir, args);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  }
}

TEST(SweepCli, APictureThatCannotBeMadeIsOneLineAndStatusThree) {
  TempDir dir;
  const auto r = run(dir, {"--sweep=1400:1600:2", "--png=no/such/dir/s.png"});
  EXPECT_EQ(r.status, 3);
  // The picture's path is tried before the sweep, so a long measurement is not lost to a name that
  // cannot be written.
  EXPECT_EQ(r.out, "") << "nothing is measured";
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("no/such/dir/s.png: cannot write"), std::string::npos) << r.err;
}

TEST(SweepCli, ADeviceFailureMarksRowsAndTheSweepGoesOn) {
  TempDir dir;
  // The tuner is away for 40 ms in the middle of the sweep, long enough to spoil some rows while
  // leaving good ones on both sides.
  std::ofstream(dir.file("fault.keys")) << "wait 600\nsim tuner off\nwait 40\nsim tuner on\n";
  const auto r = run(dir, {"--sweep=1000:2150:2", "--keys=fault.keys"});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto rows = lines_of(r.out);
  // 1150 / 2 + 1 = 576 points and the header. A failed row is kept, so the row number still gives
  // the frequency.
  ASSERT_EQ(rows.size(), 577u) << "every row, failed or not";
  int unlocked = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) unlocked += rows[i].back() == '0';
  EXPECT_GT(unlocked, 0);
  EXPECT_EQ(rows.back().back(), '1') << "the tuner came back";
  // How many rows fall into the gap depends on timing, so the expected number is counted from the
  // output and not fixed.
  EXPECT_EQ(r.err, "dmt31k: " + std::to_string(unlocked) + " of 576 sweep rows failed\n");
}

TEST(SweepCli, ASavedSweepIsDrawnByItsHeader) {
  TempDir dir;
  const auto r = run(dir, {"--sweep=1400:1600:2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ofstream(dir.file("saved.csv")) << r.out;
  // Called directly and without the clock option, because drawing a saved file measures nothing.
  const auto p = run_dmt31k({"--plot=saved.csv", "--png=saved.png"}, dir.path);
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(screen::find_text(picture(dir, "saved.png"), "Sweep saved.csv: 101 points", 15, 0));
  std::ofstream(dir.file("broken.csv")) << "mhz,agc1,agc2,power_db,pll_lock\n1400,1,2\n";
  const auto b = run_dmt31k({"--plot=broken.csv", "--png=broken.png"}, dir.path);
  EXPECT_EQ(b.status, 2);
  EXPECT_NE(b.err.find("broken.csv: line 2"), std::string::npos) << b.err;
}

// Two narrow carriers 5 MHz apart, which the default 2 MHz sweep sees
// through its 2.7 MHz filter as two blurred peaks: both found, each at its
// own rate and code rate; the picture shows the closer look.
TEST(SweepCli, BlindScanPartsTwoNarrowCarriers) {
  TempDir dir;
  const auto r = run(dir, {"--blindscan", "--sim-carriers=1500:2:3/4:8;1505:2:1/2:6", "--sim-seed=1",
                           "--png=scan.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = lines_of(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  struct Want { double mhz, sr; const char* cr; };
  const Want want[] = {{1500, 2, "3/4"}, {1505, 2, "1/2"}};
  // The rows are expected in order of frequency, so row i + 1 belongs to entry i.
  for (int i = 0; i < 2; ++i) {
    double mhz = 0, sr = 0;
    char cr[8] = {};
    int locked = 0;
    ASSERT_EQ(std::sscanf(rows[i + 1].c_str(), "%lf,%lf,%7[^,],%*f,%d", &mhz, &sr, cr, &locked), 4) << rows[i + 1];
    EXPECT_NEAR(mhz, want[i].mhz, 0.1) << rows[i + 1];
    // Half a percent of 2 is 0.01, so a rate measured from the two blurred together would not
    // pass.
    EXPECT_NEAR(sr, want[i].sr, 0.005 * want[i].sr) << rows[i + 1];
    EXPECT_STREQ(cr, want[i].cr);
    EXPECT_EQ(locked, 1);
  }
  EXPECT_TRUE(screen::find_text(picture(dir, "scan.png"), "2 of 2 peaks locked", 15, 0));
}

// The screen on F2, headless.
const char* const kToMenu = kToMenuFullSpeed;

TEST(SpectrumScreen, EnterTunesTheMarkedTransponderAndTheBoardsShowItLocked) {
  ScreenRun run;
  // The shots catch the screen during the sweep, after the tries, after one step to the right and
  // after tuning. The wait of 6000 has to cover both the sweep and the tries on all peaks.
  run.start(std::string(kToMenu) +
            "key F2\nwait 500\nshot sweeping.png\nwait 6000\nshot found.png\nkey Right\nwait 100\nshot right.png\n"
            "key Enter\nwait 2000\nshot tuned.png\n" + kQuitNoSave);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto sweeping = run.shot("sweeping.png");
  EXPECT_TRUE(screen::text_at(sweeping, 8, 4, "Spectrum  950..2150 MHz by 2 MHz", 15, 0));
  EXPECT_TRUE(screen::text_at(sweeping, 8, 468, "Sweeping ...   Esc: stop", 7, 0));
  const auto found = run.shot("found.png");
  EXPECT_TRUE(screen::text_at(found, 8, 468, "Left/Right: transponder   Enter: tune to it   Esc: back", 7, 0));
  // The marked peak has a > and is white; the others are green without it. The highlight therefore
  // starts at the left end.
  EXPECT_TRUE(screen::find_text(found, "> 1000.2", 15, 0)) << "the marker on the lowest";
  for (const char* label : {"1500.3", "1750.0", "2000.1"}) EXPECT_TRUE(screen::find_text(found, label, 10, 0)) << label;
  // The carrier at 1500.3 MHz, as measured: within a few kHz either side.
  const auto right = run.shot("right.png");
  // The measured value may fall on either side of 1500.3, so both beginnings are accepted:
  // 1500.298 would match the second.
  EXPECT_TRUE(screen::find_text(right, "> 1500.3", 15, 0) || screen::find_text(right, "> 1500.29", 15, 0));
  const auto tuned = run.shot("tuned.png");
  EXPECT_TRUE(screen::text_at(tuned, kValueX, info_y(0), "1500.3", 15, 1) ||
              screen::text_at(tuned, kValueX, info_y(0), "1500.29", 15, 1));
  EXPECT_TRUE(screen::text_at(tuned, kValueX, info_y(2), "21.09", 15, 1));
  EXPECT_TRUE(screen::text_at(tuned, kValueX, info_y(3), "3/4", 15, 1));
  EXPECT_TRUE(screen::text_at(tuned, kValueX, stat_y(0), "LOCK", 15, 1)) << "carrier";
  EXPECT_TRUE(screen::text_at(tuned, kValueX, stat_y(1), "LOCK", 15, 1)) << "frame sync";
  // The boards could also be read under a screen that is still open, so the spectrum title must be
  // gone.
  EXPECT_FALSE(screen::find_text(tuned, "Spectrum", 15, 0)) << "the main screen again";
  // Both settings are logged as the Symb Rate and Frequency forms log them.
  const std::string log = slurp(run.dir.file("run.csv"));
  // Only the leading digits are fixed, because the setting is the measured one and its last digits
  // vary.
  EXPECT_TRUE(std::regex_search(log, std::regex(",sr 21\\.09[0-9]*,\n"))) << log.substr(0, 400);
  EXPECT_TRUE(std::regex_search(log, std::regex(",tune 1500\\.(29|3)[0-9]*,\n")));
}

TEST(SpectrumScreen, ADemodulatorLostDuringTheTriesShowsItsCautionAndStopsThem) {
  ScreenRun run;
  // The sweep takes about 2 s of clock time; the third peak's try is under way at 2.3 s.
  run.start(std::string(kToMenu) + "key F2\nwait 2300\nsim demod off\nwait 3000\nshot lost.png\n"
                                   "sim demod on\nkey Esc\nwait 3000\nshot back.png\n" + kQuitNoSave);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto lost = run.shot("lost.png");
  EXPECT_TRUE(screen::text_at(lost, 50, 36, "Caution ! : Demod doesn't respond", 15, 0));
  EXPECT_TRUE(screen::find_text(lost, "> 1000.2", 15, 0));
  EXPECT_TRUE(screen::find_text(lost, "1500.3", 10, 0)) << "tried before the failure";
  // The failure came during this peak's try, so it must not get the green label of a locked one.
  EXPECT_FALSE(screen::find_text(lost, "1750.0", 10, 0)) << "not tried";
  int red = 0;  // a peak shown as "no lock" is drawn light red
  // The scan covers rows 330 to 459 over the full width, a lower part of the screen. One light red
  // pixel there would mean that a lost device was reported as an empty frequency.
  for (int y = 330; y < 460; ++y)
    for (int x = 0; x < 640; ++x) red += lost.at(x, y) == 12;
  EXPECT_EQ(red, 0) << "no peak reported as no lock";
  const auto back = run.shot("back.png");
  EXPECT_FALSE(screen::text_at(back, 50, 36, "Caution ! : Demod doesn't respond", 15, 0)) << "recovered";
  EXPECT_TRUE(screen::text_at(back, kValueX, stat_y(1), "LOCK", 15, 1));
  const std::string log = slurp(run.dir.file("run.csv"));
  // The log must hold the failure as well as the recovery, so the file tells the same story as the
  // screen.
  EXPECT_NE(log.find(",demod-fail,\n"), std::string::npos) << "the line shown is logged";
  EXPECT_NE(log.find(",demod-ok,\n"), std::string::npos);
}

TEST(SpectrumScreen, F2InAFormDoesNothing) {
  ScreenRun run;
  // Right enters the form before F2 is pressed, and the shot shows what is on the screen 300 ms
  // later.
  run.start(std::string(kToMenu) + "key Down Right\nkey F2\nwait 300\nshot form.png\nquit\n");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto form = run.shot("form.png");
  EXPECT_FALSE(screen::find_text(form, "Spectrum", 15, 0)) << "not over the Symb Rate form";
  EXPECT_TRUE(screen::text_at(form, kValueX, info_y(2), "21.0960", 15, 1));
}

// F2 from a sub-column (Tuner's) opens the screen too; Esc in the sweep
// stops it, and the title says where; Esc again returns to that column with
// the settings of before.
TEST(SpectrumScreen, F2InASubMenuOpensItAndEscRestoresTheSettings) {
  ScreenRun run;
  // The first Esc comes 250 ms into the sweep and only stops it; the wait of 3000 leaves time to
  // try what was found. The second Esc closes the screen, and Left leaves the Tuner column before
  // quitting.
  run.start(std::string(kToMenu) +
            "key Down Down Down Down Down Right\nkey F2\nwait 250\nkey Esc\nwait 3000\nshot partial.png\n"
            "key Esc\nwait 1500\nshot back.png\nkey Left\n" +
            kQuitNoSave);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  // Stopped early: only the first carrier was swept, and found.
  const auto partial = run.shot("partial.png");
  EXPECT_TRUE(screen::find_text(partial, "> 1000.2", 15, 0));
  // The sweep ended below this carrier, so it must not appear, though it is on the simulated band.
  EXPECT_FALSE(screen::find_text(partial, "1500.3", 10, 0));
  EXPECT_FALSE(screen::find_text(partial, "Spectrum  950..2150 MHz by 2 MHz", 15, 0)) << "not the whole range";
  // The stopping frequency depends on timing, so only the text after it is searched for. The
  // result also gives the position, and its second part, the height, must be 4, the title's line.
  const auto stopped = screen::find_text(partial, " MHz by 2 MHz, stopped by Esc (range to 2150 MHz)", 15, 0);
  ASSERT_TRUE(stopped) << "the title says where it stopped";
  EXPECT_EQ(stopped->second, 4);
  // The first digit after the dots is 1, so the sweep stopped somewhere from 1000 to 1999 MHz and
  // not at the full 2150.
  EXPECT_TRUE(screen::find_text(partial, "Spectrum  950..1", 15, 0));
  const auto back = run.shot("back.png");
  EXPECT_TRUE(screen::find_text(back, "Frequency", 15, 1)) << "back in the Tuner column";
  // The frequency of before is back, so looking at the spectrum without pressing Enter changes no
  // setting.
  EXPECT_TRUE(screen::text_at(back, kValueX, info_y(0), "1500.000", 15, 1));
  EXPECT_TRUE(screen::text_at(back, kValueX, info_y(2), "21.0960", 15, 1));
  EXPECT_TRUE(screen::text_at(back, kValueX, stat_y(0), "LOCK", 15, 1));
  EXPECT_TRUE(screen::text_at(back, kValueX, stat_y(1), "LOCK", 15, 1));
}

}  // namespace

namespace {

// The synthesizer stops locking after the sweep: the peak being tried when
// it went gets no row (what the demodulator finds then is no carrier's
// reading), the tries end, and the scan is a failure.
TEST(BlindScan, ASynthesizerThatNeverLocksEndsTheTriesWithStatusOne) {
  TempDir dir;
  std::ofstream(dir.file("lo.keys")) << "wait 3000\nsim lock off\n";
  const auto r = run_dmt31k({"--blindscan", "--clock=virtual", "--keys=lo.keys"}, dir.path, 120);
  EXPECT_EQ(r.status, 1) << r.err;
  const auto rows = lines_of(r.out);
  // Only the header is certain, since the number of peaks finished before the lock went is not
  // fixed here. The loop then checks the rows there are.
  ASSERT_GE(rows.size(), 1u);
  // The ending is the locked flag 1 and a lock time of 58, so a peak reported without lock, or
  // with another time, fails the test.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(rows[i].ends_with(",1,58")) << "only locked rows: " << rows[i];
  EXPECT_EQ(r.err, "dmt31k: --blindscan: tuner 0xc2 does not lock; the peaks left were not tried\n");
}

}  // namespace

namespace {

// Bands occupied end to end, weak carriers between strong ones: their floor
// shows only at the band's ends, and every carrier stands clear of it.
TEST(BlindScan, FindsTheWeakCarriersOfABandOccupiedEndToEnd) {
  struct Band {
    int count;
    double first, spacing, sr;
    const char* cr;
    // Carrier k is a weak one when k % weak_every equals weak_at: in the first band these are 1,
    // 4, 7 and so on up to 43, which makes 15 of 44.
    int weak_every, weak_at;
    double weak, strong;
  };
  // The first band runs from 965 to 965 + 43 * 27 = 2126 MHz and the second from 960 to 960 + 54 *
  // 21 = 2094 MHz, so both fill nearly the whole range of 950 to 2150.
  const Band bands[] = {{44, 965, 27, 20, "1/2", 3, 1, 5, 20}, {55, 960, 21, 15, "2/3", 4, 2, 6, 15}};
  int carriers = 0, found = 0;
  for (const Band& b : bands) {
    std::string carriers_arg;
    std::vector<double> at;
    for (int k = 0; k < b.count; ++k) {
      const double f = b.first + b.spacing * k;
      at.push_back(f);
      char one[64];
      // Builds one entry such as 965:20:1/2:20, with a semicolon before each entry but the first,
      // as the option takes them in one list.
      std::snprintf(one, sizeof one, "%s%g:%g:%s:%g", carriers_arg.empty() ? "" : ";", f, b.sr, b.cr,
                    k % b.weak_every == b.weak_at ? b.weak : b.strong);
      carriers_arg += one;
    }
    TempDir dir;
    const auto r = run_dmt31k({"--blindscan", "--clock=virtual", "--sim-carriers=" + carriers_arg}, dir.path, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<bool> seen(at.size(), false);
    const auto rows = lines_of(r.out);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const double mhz = std::atof(rows[i].c_str());
      // The carriers are at least 21 MHz apart, so a reading within 1 MHz can belong to one of
      // them only. A row near none of them is a carrier that does not exist.
      const auto near = std::find_if(at.begin(), at.end(), [&](double f) { return std::abs(f - mhz) < 1.0; });
      ASSERT_NE(near, at.end()) << "invented: " << rows[i];
      // Checked before the mark is set, so a second row for the same carrier is noticed and not
      // counted as another one found.
      EXPECT_FALSE(seen[static_cast<std::size_t>(near - at.begin())]) << "twice: " << rows[i];
      seen[static_cast<std::size_t>(near - at.begin())] = true;
      EXPECT_TRUE(rows[i].find(std::string(",") + b.cr + ",") != std::string::npos) << "locked: " << rows[i];
    }
    carriers += b.count;
    found += static_cast<int>(std::count(seen.begin(), seen.end(), true));
  }
  // The total is 99 carriers, and 99 * 98 / 100 is 97 in whole numbers, so two may be missed over
  // both bands together. Invented or repeated ones are not tolerated at all.
  EXPECT_GE(found, carriers * 98 / 100) << found << " of " << carriers;
}

}  // namespace
