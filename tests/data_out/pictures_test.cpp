// Pictures a user compares: several sweeps and blind scans on one chart, a
// fixed y scale, the blind scan's own sweep kept, the trend legend's colours
// and its time axis in UTC.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/screen/png.h"
#include "support/run_binary.h"
#include "support/screen.h"

namespace {

// Runs the real program in a fresh temporary directory per test and judges it by exit status,
// exact error text and the pixels of the PNG it writes. A run's CSV output is stored in that
// directory first, because the later --plot runs open it by its bare name. Pictures are loaded as
// palette indices: text is looked up by its foreground and background colour, while traces and
// swatches are proved by counting pixels of one colour in a rectangle. Pixel positions and counts
// are therefore part of what is tested, and a change of chart layout has to be followed here.
constexpr int kYellow = 14, kLightCyan = 11, kBrown = 6, kGrey = 7;

RunResult run(const TempDir& dir, std::vector<std::string> args) { return run_dmt31k(args, dir.path, 60); }

// A sweep on the virtual clock: the default carrier at 1500.3, or others.
void sweep_to(const TempDir& dir, const std::string& file, const std::string& carriers = "") {
  std::vector<std::string> args{"i0", "--clock=virtual", "--sweep=1400:1600:1"};
  if (!carriers.empty()) args.push_back("--sim-carriers=" + carriers);
  const auto r = run(dir, args);
  // ASSERT returns only from this helper, so after a failure the calling test goes on without the
  // file.
  ASSERT_EQ(r.status, 0) << r.err;
  // The temporary stream closes at the end of the statement, so the rows are on disk before the
  // next run reads them.
  std::ofstream(dir.file(file)) << r.out;
}

// Both corners are inclusive, so 0..15 by 0..7 covers 128 pixels. Nothing is clipped: the
// rectangle must lie inside the image.
int count_colour(const platform::IndexedImage& img, int l, int t, int r, int b, int colour) {
  int n = 0;
  for (int y = t; y <= b; ++y)
    for (int x = l; x <= r; ++x) n += img.pixels[static_cast<std::size_t>(y) * img.width + x] == colour;
  return n;
}

// Any failure of stat counts as absent, not only a missing file.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

TEST(PlotMany, SweepsInTheirOwnColoursWithALegendAndTheBlindScansMarks) {
  TempDir dir;
  sweep_to(dir, "a.csv");
  sweep_to(dir, "b.csv", "1450:10:1/2:6;1550:20:3/4:12");
  const auto scan = run(dir, {"i0", "--clock=virtual", "--blindscan=1400:1600:1", "--sweep-csv=kept.csv"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  std::ofstream(dir.file("found.csv")) << scan.out;
  EXPECT_EQ(slurp(dir.file("kept.csv")), slurp(dir.file("a.csv"))) << "--sweep-csv keeps the sweep as --sweep prints it";

  const auto r = run(dir, {"--plot=a.csv,b.csv,found.csv", "--png=all.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto img = screen::load(dir.file("all.png"));
  EXPECT_TRUE(screen::find_text(img, "2 sweeps, 1 transponder: a.csv, b.csv, found.csv", 15, 0));
  // The chart: a's carrier at 1500 in yellow, b's at 1450 and 1550 in cyan.
  auto column = [](double mhz) { return 64 + static_cast<int>((mhz - 1400) / 200 * (623 - 64)); };
  EXPECT_GT(count_colour(img, column(1495), 50, column(1505), 300, kYellow), 3);
  EXPECT_EQ(count_colour(img, column(1445), 50, column(1455), 280, kYellow), 0) << "a has no carrier at 1450";
  EXPECT_GT(count_colour(img, column(1445), 50, column(1455), 280, kLightCyan), 3);
  EXPECT_GT(count_colour(img, column(1545), 50, column(1555), 280, kLightCyan), 3);
  // The legend names each file beside a stroke of its colour.
  const auto a = screen::find_text(img, "a.csv", kGrey, 0);
  const auto b = screen::find_text(img, "b.csv", kGrey, 0);
  ASSERT_TRUE(a && b);
  EXPECT_GT(a->second, 319) << "under the chart";
  EXPECT_EQ(count_colour(img, a->first - 22, a->second, a->first - 7, a->second + 7, kYellow), 32);
  EXPECT_EQ(count_colour(img, b->first - 22, b->second, b->first - 7, b->second + 7, kLightCyan), 16)
      << "dashed, as the later sweep is drawn";
  EXPECT_TRUE(screen::find_text(img, "1500.3", 10, 0)) << "the blind scan's mark";

  // A blind scan alone is drawn too.
  EXPECT_EQ(run(dir, {"--plot=found.csv", "--png=found.png"}).status, 0);
  EXPECT_TRUE(screen::find_text(screen::load(dir.file("found.png")), "3/4", 10, 0)) << "its listed transponder";
}

TEST(PlotMany, ALogAmongOtherFilesIsRefusedInOneLine) {
  TempDir dir;
  sweep_to(dir, "a.csv");
  ASSERT_EQ(run(dir, {"i0", "--clock=virtual", "--measure=1", "--log=m.csv"}).status, 0);
  const auto r = run(dir, {"--plot=a.csv,m.csv", "--png=x.png"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "dmt31k: --plot: m.csv is a measurement log; logs are drawn one at a time (sweeps and blind scans go "
            "together)\n");
  // A refused plot must leave no picture behind.
  EXPECT_FALSE(exists(dir.file("x.png")));
  // The trailing comma makes an empty last name, which is refused rather than dropped.
  const auto empty = run(dir, {"--plot=a.csv,", "--png=x.png"});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "dmt31k: --plot: an empty file name in the list\n");
}

// Two pictures on one scale: the y axis ends where the user said.
TEST(YRange, FixesThePowerAndTheSnrScale) {
  TempDir dir;
  sweep_to(dir, "a.csv");
  // Both spellings must give the same scale. The first element spells out its type so that the
  // list's type can be deduced despite the bare braces of the second.
  for (const auto& args : {std::vector<std::string>{"--yrange=-10:40"}, {"--ymin=-10", "--ymax=40"}}) {
    std::vector<std::string> all{"--plot=a.csv", "--png=y.png"};
    all.insert(all.end(), args.begin(), args.end());
    // Both passes write y.png, so a failed second run must stop here or the first pass's picture
    // would be checked again.
    ASSERT_EQ(run(dir, all).status, 0) << args[0];
    const auto img = screen::load(dir.file("y.png"));
    const auto top = screen::find_text(img, "40", kGrey, 0);
    const auto bottom = screen::find_text(img, "-10", kGrey, 0);
    ASSERT_TRUE(top && bottom) << args[0];
    // Rows count downwards, so the upper limit has the smaller y.
    EXPECT_LT(top->second, 52) << "40 dB at the top of the chart";
    EXPECT_GT(bottom->second, 310) << "-10 dB at its foot";
  }
  ASSERT_EQ(run(dir, {"--plot=a.csv", "--png=auto.png"}).status, 0);
  // Shows that the -10 label above came from the options and not from the data.
  EXPECT_FALSE(screen::find_text(screen::load(dir.file("auto.png")), "-10", kGrey, 0)) << "automatic otherwise";

  ASSERT_EQ(run(dir, {"i0", "--clock=virtual", "--measure=1", "--png=t.png", "--ymin=0", "--ymax=30"}).status, 0);
  const auto trend = screen::load(dir.file("t.png"));
  EXPECT_TRUE(screen::find_text(trend, "30", kGrey, 0)) << "the SNR scale";

  struct Bad {
    std::vector<std::string> args;
    const char* err;
  };
  // Equal limits are refused too, since the lower one must be strictly below. The last two cases
  // have well-formed values but lack the mode their option belongs to.
  for (const Bad& b : {Bad{{"--plot=a.csv", "--png=y.png", "--ymin=5", "--ymax=5"}, "dmt31k: --ymin must be below --ymax\n"},
                       Bad{{"--plot=a.csv", "--png=y.png", "--yrange=5"}, "dmt31k: --yrange=5: expected LOW:HIGH in dB, e.g. 0:20\n"},
                       Bad{{"--plot=a.csv", "--png=y.png", "--ymin=x"}, "dmt31k: --ymin=x: expected a number (dB)\n"},
                       Bad{{"--sweep", "--ymax=3"}, "dmt31k: --ymin, --ymax and --yrange go with --png\n"},
                       Bad{{"--sweep", "--sweep-csv=s.csv"}, "dmt31k: --sweep-csv goes with --blindscan\n"}}) {
    const auto r = run(dir, b.args);
    EXPECT_EQ(r.status, 2) << b.args.back();
    EXPECT_EQ(r.err, b.err);
  }
}

// The legend's "carrier only" has a colour of its own, not the SNR trace's yellow.
TEST(TrendLegend, CarrierOnlyIsNotTheSnrYellow) {
  TempDir dir;
  // Lock is dropped and later restored within the measurement, so the band has a stretch without
  // it.
  std::ofstream(dir.file("m.keys")) << "wait 1000\nsim lock off\nwait 1000\nsim lock on\n";
  run(dir, {"i0", "--clock=virtual", "--measure=4", "--keys=m.keys", "--png=t.png"});
  const auto img = screen::load(dir.file("t.png"));
  const auto at = screen::find_text(img, "carrier only", kGrey, 0);
  ASSERT_TRUE(at);
  // 12 columns by 8 rows is 96 pixels, so the swatch must be solid brown.
  EXPECT_EQ(count_colour(img, at->first - 16, at->second, at->first - 5, at->second + 7, kBrown), 96);
  EXPECT_GT(count_colour(img, 72, 337, 631, 351, kBrown), 0) << "the band's stretch without lock";
  EXPECT_EQ(count_colour(img, 72, 337, 631, 351, kYellow), 0);
}

// A log of a real-clock run (its utc column filled) drawn on clock time.
TEST(TrendUtc, TheTimeAxisShowsUtcClockTime) {
  TempDir dir;
  ASSERT_EQ(run(dir, {"i0", "--clock=virtual", "--measure=30", "--log=v.csv"}).status, 0);
  // The same rows as a real-clock run writes them: utc = 23:59:45 + t_s.
  std::istringstream in(slurp(dir.file("v.csv")));
  std::ostringstream out;
  std::string line;
  std::getline(in, line);
  out << line << "\n";
  while (std::getline(in, line)) {
    const auto comma = line.find(',');
    const double t = std::stod(line.substr(0, comma));
    const long ms = std::lround((23 * 3600 + 59 * 60 + 45 + t) * 1000);
    const long day_ms = ms % 86400000;
    char utc[40];
    std::snprintf(utc, sizeof utc, "2026-12-%02ldT%02ld:%02ld:%02ld.%03ldZ", 24 + ms / 86400000, day_ms / 3600000,
                  day_ms / 60000 % 60, day_ms / 1000 % 60, day_ms % 1000);
    out << line.substr(0, comma + 1) << utc << line.substr(line.find(',', comma + 1)) << "\n";
  }
  std::ofstream(dir.file("real.csv")) << out.str();
  const auto r = run(dir, {"--plot=real.csv", "--png=utc.png", "--utc"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto img = screen::load(dir.file("utc.png"));
  EXPECT_TRUE(screen::find_text(img, "time [UTC] from 2026-12-24", 15, 0)) << "the day the clock times are of";
  EXPECT_TRUE(screen::find_text(img, "23:59:50", kGrey, 0));
  EXPECT_TRUE(screen::find_text(img, "00:00:00", kGrey, 0)) << "across midnight";

  const auto virtual_log = run(dir, {"--plot=v.csv", "--png=no.png", "--utc"});
  EXPECT_EQ(virtual_log.status, 2);
  EXPECT_EQ(virtual_log.err, "dmt31k: v.csv: --utc: the log has no utc times (a run on the virtual clock)\n");
  const auto virtual_run = run(dir, {"--measure=1", "--clock=virtual", "--png=no.png", "--utc"});
  EXPECT_EQ(virtual_run.status, 2);
  EXPECT_EQ(virtual_run.err, "dmt31k: --utc needs the real clock (--clock=real)\n");
}

// The blind scan's picture lists under the chart what it printed, one row a
// transponder in the order found, the first right under the chart.
TEST(BlindScanPicture, ListsEveryTransponderItPrinted) {
  TempDir dir;
  const auto r = run(dir, {"i0", "--clock=virtual", "--blindscan=1400:1600:1",
                           "--sim-carriers=1450:10:1/2:6;1550:20:3/4:12", "--png=b.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out);
  std::string row;
  std::getline(out, row);  // the header
  std::vector<std::string> want;
  const std::regex fields(R"(([^,]+),([^,]+),([^,]+),([^,]+),1,\d+)");
  for (std::smatch m; std::getline(out, row);) {
    ASSERT_TRUE(std::regex_match(row, m, fields)) << row;
    want.push_back(m[1].str() + " MHz  " + m[2].str() + " MS/s  " + m[3].str() + "  " + m[4].str() + " dB");
  }
  ASSERT_EQ(want.size(), 2u) << r.out;
  const auto img = screen::load(dir.file("b.png"));
  const int top = 319 + 36, kLightGreen = 10;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(screen::text_at(img, 64, top + 10 * static_cast<int>(i), want[i], kLightGreen, 0));
  EXPECT_TRUE(screen::rect_is(img, 0, top + 20, img.width - 1, top + 27, 0)) << "a row after the last";
  EXPECT_FALSE(screen::find_text(img, "no transponder found", kGrey, 0));
}

// Sweeps that all stand at one frequency still get an axis: a span of one
// MHz from it, its ends labelled, the points on its left edge.
TEST(PlotMany, SweepsAtOneFrequencyWidenTheAxis) {
  TempDir dir;
  for (const char* name : {"a.csv", "b.csv"})
    std::ofstream(dir.file(name)) << "mhz,agc1,agc2,power_db,pll_lock\n"
                                     "1500.000,16,49920,2.36,1\n1500.000,16,49920,2.40,1\n";
  const auto r = run(dir, {"--plot=a.csv,b.csv", "--png=one.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto img = screen::load(dir.file("one.png"));
  const auto lo = screen::find_text(img, "1500.0", kGrey, 0), hi = screen::find_text(img, "1501.0", kGrey, 0);
  ASSERT_TRUE(lo && hi) << "the axis's end labels";
  EXPECT_EQ(lo->second, 326) << "under the axis";
  EXPECT_EQ(hi->second, 326);
  EXPECT_LT(lo->first, 64 + 24) << "at the left end";
  EXPECT_GT(hi->first, 623 - 48) << "at the right end";
  EXPECT_GT(count_colour(img, 64, 48, 66, 319, kYellow), 0) << "the points at the left edge";
}

}  // namespace

namespace {

// One sweep drawn over another that follows it closely must not hide it.
TEST(PlotMany, ALaterSweepLetsTheEarlierOneShowThrough) {
  TempDir dir;
  sweep_to(dir, "a.csv");
  std::ofstream(dir.file("b.csv")) << slurp(dir.file("a.csv"));  // the same sweep again
  const auto r = run(dir, {"--plot=a.csv,b.csv", "--png=two.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto img = screen::load(dir.file("two.png"));
  const int first = count_colour(img, 64, 40, 624, 320, kYellow), later = count_colour(img, 64, 40, 624, 320, kLightCyan);
  EXPECT_GT(first, 200) << "the first sweep shows";
  EXPECT_GT(later, 200) << "the later one too";
}

// Every tick label stands whole on the picture (the last one at the right
// edge too), and the axis titles stand clear of the labels.
TEST(ChartAxes, TheLastTickLabelIsWholeAndTheTitlesStandClear) {
  TempDir dir;
  const auto r = run(dir, {"i0", "--measure=600", "--clock=virtual", "--png=t.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto img = screen::load(dir.file("t.png"));
  EXPECT_TRUE(screen::find_text(img, "600", kGrey, 0)) << "the last time label, whole";
  const auto s = run(dir, {"i0", "--clock=virtual", "--sweep=1400:1600:1", "--png=s.png"});
  ASSERT_EQ(s.status, 0) << s.err;
  const auto sweep = screen::load(dir.file("s.png"));
  EXPECT_TRUE(screen::find_text(sweep, "1600", kGrey, 0)) << "the last frequency label, whole";
  // A title and a label never share a row of pixels beside each other: the
  // titles start at the plot's left edge, right of the label column.
  for (const auto* title : {"SNR [dB]", "BER"}) {
    const auto at = screen::find_text(img, title, 15, 0);
    ASSERT_TRUE(at) << title;
    EXPECT_GE(at->first, 64) << title << " right of the tick labels";
  }
}

}  // namespace
