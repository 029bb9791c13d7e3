// The register screen on F3, driven by key scripts and read from its
// screenshots, and --dump --compare as a script uses it: lines and status.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/screen/png.h"
#include "support/run_binary.h"
#include "support/screen.h"
#include "support/screen_run.h"

namespace {

// The grid: three columns of 18 registers; the chip byte of sub-address s
// stands at chip_x(s), row_y(s), the shadow byte 40 pixels to its left.
constexpr int kColumnX[] = {8, 220, 432};
// The quotient sub / 18 picks the column: 0x0E (14) gives 8 + 168 = 176 and 0x31 (49) gives 432 +
// 168 = 600. The sub-address must stay below 54, since 54 / 18 = 3 would index past the three
// column starts.
int chip_x(int sub) { return kColumnX[sub / 18] + 168; }
int shadow_x(int sub) { return kColumnX[sub / 18] + 128; }
int row_y(int sub) { return 102 + (sub % 18) * 12; }
constexpr int kGridTop = 100, kGridBottom = 320;
constexpr int kFieldChipX = 256, kFieldY = 360, kFieldH = 11;

// Palette indices as the indexed screenshot holds them, so a colour is compared as one number.
constexpr int kBlack = 0, kBlue = 1, kGrey = 7, kDarkGrey = 8, kGreen = 10, kRed = 12, kYellow = 14, kWhite = 15;

// Pixels of a colour in (l, t)-(r, b), leaving out the rectangle `except`.
struct Rect {
  // All four edges belong to the rectangle, so its width is r - l + 1. With r below l or b below t
  // it holds no point.
  int l, t, r, b;
  bool holds(int x, int y) const { return x >= l && x <= r && y >= t && y <= b; }
};
// The default for except runs from -1 back to -2 both ways, so its holds() is false for each pixel
// and nothing is left out. The rectangle to search must lie inside the image, because its
// coordinates go to at() unclipped.
int count(const platform::IndexedImage& im, Rect in, int colour, Rect except = {-1, -1, -2, -2}) {
  int n = 0;
  for (int y = in.t; y <= in.b; ++y)
    for (int x = in.l; x <= in.r; ++x) n += im.at(x, y) == colour && !except.holds(x, y);
  return n;
}
// Two characters of 8 by 8 pixels: for 0x0E that is 176 to 191 across and 270 to 277 down, both
// ends included.
Rect chip_cell(int sub) { return {chip_x(sub), row_y(sub), chip_x(sub) + 15, row_y(sub) + 7}; }
constexpr Rect kGrid{0, kGridTop, 639, kGridBottom};

const char* const kToMenu = kToMenuFullSpeed;

// One run goes through finding, mending and leaving, with a screenshot after each step; the event
// log then shows what was really written to the chip.
TEST(RegisterScreen, ARegisterChangedBehindTheToolsBackIsMarkedAndEnterMendsIt) {
  ScreenRun run;
  // The chip's byte is changed before F3, so the difference is already there when the screen
  // opens. The waits give the screen time to be drawn before each shot.
  run.start(std::string(kToMenu) +
            "sim reg 0x0e 0x33\nkey F3\nwait 200\nshot open.png\nkey Enter\nwait 200\nshot mended.png\n"
            "key Esc\nwait 1500\nshot back.png\n" + kQuitNoSave);
  // Fatal, because a run that ended badly may have left no screenshots for the checks below to
  // load.
  ASSERT_EQ(run.result.status, 0) << run.result.err;

  // The highlight opens on the one register that differs, RTC at 0x0E.
  const auto open = run.shot("open.png");
  // Yellow stands for a difference and blue for the highlight, so yellow on blue means both at
  // once. The shadow byte beside it stays white, since only the chip's byte is marked.
  EXPECT_TRUE(screen::text_at(open, chip_x(0x0E), row_y(0x0E), "33", kYellow, kBlue));
  EXPECT_TRUE(screen::text_at(open, shadow_x(0x0E), row_y(0x0E), "23", kWhite, kBlue));
  EXPECT_EQ(count(open, kGrid, kYellow, chip_cell(0x0E)), 0) << "no other byte is marked";
  // The same count without the exception must find something; otherwise the zero above could come
  // from a count that never sees yellow at all.
  EXPECT_GT(count(open, kGrid, kYellow), 0);
  EXPECT_TRUE(screen::find_text(open, "1 register differs", kYellow, kBlack));
  EXPECT_TRUE(screen::find_text(open, "0x0E RTC   shadow 0x23   chip 0x33", kWhite, kBlack));
  // Its fields by name: ALPHA_TMG 6:4 is 2 in the shadow and 3 in the chip.
  EXPECT_TRUE(screen::text_at(open, 16, kFieldY, "ALPHA_TMG", kWhite, kBlack));
  // 0x33 and 0x23 differ only in bit 4: bits 6:4 are 3 in the chip and 2 in the shadow, while the
  // low nibble is 3 in both. So the first field is marked and the next is not.
  EXPECT_TRUE(screen::text_at(open, kFieldChipX, kFieldY, "3", kYellow, kBlack));
  EXPECT_TRUE(screen::text_at(open, kFieldChipX, kFieldY + kFieldH, "3", kWhite, kBlack)) << "BETA_TMG agrees";
  // Registers the chip changes itself stand in grey, whatever they hold.
  EXPECT_TRUE(screen::text_at(open, kColumnX[1] + 40, row_y(0x1B), "VSTATUS", kDarkGrey, kBlack));

  const auto mended = run.shot("mended.png");
  EXPECT_TRUE(screen::text_at(mended, chip_x(0x0E), row_y(0x0E), "23", kWhite, kBlue));
  // No exception this time: the mended cell must have lost its mark too.
  EXPECT_EQ(count(mended, kGrid, kYellow), 0);
  EXPECT_TRUE(screen::find_text(mended, "chip = shadow", kGreen, kBlack));
  EXPECT_TRUE(screen::find_text(mended, "0x0E RTC written from the shadow: 0x23", kGrey, kBlack));
  // Exactly one such write, with the shadow's value: Enter sends the shadow to the chip and does
  // not take the chip's 0x33 over.
  EXPECT_EQ(run.events("reg 0x0e=0x23"), 1) << run.log.substr(0, 600);

  // Esc: the main screen again, and the passes run once more.
  const auto back = run.shot("back.png");
  EXPECT_FALSE(screen::find_text(back, "Registers of", kWhite, kBlack));
  EXPECT_TRUE(screen::text_at(back, kValueX, info_y(0), "1500.000", kWhite, kBlue));
  EXPECT_TRUE(screen::text_at(back, kValueX, stat_y(1), "LOCK", kWhite, kBlue));
}

// Four bytes are changed behind the tool's back but only two may count, so the test tells writable
// registers from read-only ones in the count, the colours and the writes.
TEST(RegisterScreen, WWritesEveryDifferenceAndReadOnlyBytesNeverCount) {
  ScreenRun run;
  // The order matters: W must come while the differences stand, and Enter on a read-only register
  // comes last, when nothing else is left to write. The script quits with the register screen
  // still open.
  run.start(std::string(kToMenu) +
            "sim reg 0x0c 0x50\nsim reg 0x31 0x01\nsim reg 0x26 0x55\nsim reg 0x27 0x66\n"
            "key F3\nwait 200\nshot open.png\nkey PgDn PgDn Down\nwait 100\nshot moved.png\n"
            "key W\nwait 200\nshot all.png\nkey Up Up Up Up Up Up Up Up Up Up Up Up Up Up Up Up Up Up Up Up Up Up\n"
            "key Enter\nwait 100\nshot refused.png\nquit\n");
  ASSERT_EQ(run.result.status, 0) << run.result.err;

  const auto open = run.shot("open.png");
  EXPECT_TRUE(screen::find_text(open, "2 registers differ", kYellow, kBlack));
  // Of the two differences the highlight takes the lower sub-address; the other, at 0x31, is
  // yellow on black because it is marked but not highlighted.
  EXPECT_TRUE(screen::text_at(open, chip_x(0x0C), row_y(0x0C), "50", kYellow, kBlue)) << "the first difference";
  EXPECT_TRUE(screen::text_at(open, chip_x(0x31), row_y(0x31), "01", kYellow, kBlack));
  EXPECT_TRUE(screen::text_at(open, chip_x(0x26), row_y(0x26), "55", kDarkGrey, kBlack)) << "VERROR is the chip's";
  EXPECT_TRUE(screen::text_at(open, chip_x(0x27), row_y(0x27), "66", kDarkGrey, kBlack)) << "0x27 is never written";

  // PgDn moves a column: 0x0C, 0x1E, 0x30, then Down to PR at 0x31.
  const auto moved = run.shot("moved.png");
  EXPECT_TRUE(screen::text_at(moved, chip_x(0x31), row_y(0x31), "01", kYellow, kBlue));
  EXPECT_TRUE(screen::text_at(moved, chip_x(0x0C), row_y(0x0C), "50", kYellow, kBlack));
  EXPECT_TRUE(screen::text_at(moved, 16, kFieldY, "PR7_8", kWhite, kBlack));
  // The chip holds 0x01 where the shadow has 0x1f, five low bits set. The first field therefore
  // reads 0 against 1 and is yellow, while the fifth, four field rows lower at 360 + 44 = 404,
  // reads 1 in both and stays white.
  EXPECT_TRUE(screen::text_at(moved, kFieldChipX, kFieldY, "0", kYellow, kBlack));
  EXPECT_TRUE(screen::text_at(moved, 16, kFieldY + 4 * kFieldH, "PR1_2", kWhite, kBlack));
  EXPECT_TRUE(screen::text_at(moved, kFieldChipX, kFieldY + 4 * kFieldH, "1", kWhite, kBlack));

  const auto all = run.shot("all.png");
  EXPECT_EQ(count(all, kGrid, kYellow), 0);
  EXPECT_TRUE(screen::find_text(all, "chip = shadow", kGreen, kBlack));
  EXPECT_TRUE(screen::find_text(all, "2 registers written from the shadow", kGrey, kBlack));
  // The byte set from outside is still 0x55 after W, so the write went round it.
  EXPECT_TRUE(screen::text_at(all, chip_x(0x26), row_y(0x26), "55", kDarkGrey, kBlack)) << "left alone";
  EXPECT_EQ(run.events("reg 0x0c=0x51"), 1);
  EXPECT_EQ(run.events("reg 0x31=0x1f"), 1);

  // 22 times Up from PR (0x31) is VSTATUS (0x1B): read-only, nothing written.
  const auto refused = run.shot("refused.png");
  EXPECT_TRUE(screen::find_text(refused, "0x1B VSTATUS is read-only: nothing written", kGrey, kBlack));
  // The search stops at the equals sign, so a write of whatever value to these registers would be
  // found.
  EXPECT_EQ(run.log.find(",reg 0x1b="), std::string::npos);
  EXPECT_EQ(run.log.find(",reg 0x26="), std::string::npos);
}

// The demodulator goes silent before the screen opens, stays silent through a reread with R, and
// then returns, so one run covers the failure, the repeated failure and the recovery.
TEST(RegisterScreen, AFailedDemodulatorShowsItsCautionLineAndPlaceholders) {
  ScreenRun run;
  run.start(std::string(kToMenu) +
            "sim demod off\nkey F3\nwait 300\nshot fail.png\nkey R\nwait 100\nshot still.png\n"
            "sim demod on\nwait 500\nshot again.png\n"
            "key Esc\nwait 2000\nshot back.png\n" + kQuitNoSave);
  ASSERT_EQ(run.result.status, 0) << run.result.err;

  const auto fail = run.shot("fail.png");
  EXPECT_TRUE(screen::text_at(fail, 50, 36, "Caution ! : Demod doesn't respond", kWhite, kBlack));
  EXPECT_TRUE(screen::find_text(fail, "chip: no answer", kRed, kBlack));
  // What cannot be read is shown as dashes, while the shadow, which lives in the program, keeps
  // its value.
  EXPECT_TRUE(screen::text_at(fail, chip_x(0x01), row_y(0x01), "--", kWhite, kBlack));
  EXPECT_TRUE(screen::text_at(fail, shadow_x(0x01), row_y(0x01), "17", kWhite, kBlack)) << "the shadow stands";
  // The boards' placeholders stay under the screen: blue is only the highlight.
  EXPECT_EQ(count(fail, {0, 0, 639, 479}, kBlue, {4, row_y(0) - 2, 199, row_y(0) + 9}), 0);

  const auto still = run.shot("still.png");
  EXPECT_TRUE(screen::find_text(still, "The demodulator did not answer", kRed, kBlack));
  EXPECT_TRUE(screen::text_at(still, 50, 36, "Caution ! : Demod doesn't respond", kWhite, kBlack));

  // The recovery brought it back and wrote every register: read anew.
  const auto again = run.shot("again.png");
  // The caution line is 33 characters of 8 pixels, so it covers x 50 to 313 and y 36 to 43.
  // Testing for plain black also catches remains of letters, which a text search would miss.
  EXPECT_TRUE(screen::rect_is(again, 50, 36, 50 + 33 * 8 - 1, 43, kBlack)) << "the caution line is gone";
  EXPECT_TRUE(screen::find_text(again, "chip = shadow", kGreen, kBlack));
  EXPECT_TRUE(screen::text_at(again, chip_x(0x01), row_y(0x01), "17", kWhite, kBlack));
  // One event for the whole outage, although R met the same silence a second time.
  EXPECT_EQ(run.events("demod-fail"), 1);
  EXPECT_EQ(run.events("demod-ok"), 1);

  const auto back = run.shot("back.png");
  EXPECT_TRUE(screen::rect_is(back, 50, 36, 50 + 33 * 8 - 1, 43, kBlack)) << "no stale line on the main screen";
  EXPECT_TRUE(screen::text_at(back, kValueX, stat_y(0), "LOCK", kWhite, kBlue));
}

// The menus left of the boards, pixel for pixel.
bool same_menus(const platform::IndexedImage& a, const platform::IndexedImage& b) {
  // Columns 0 to 424 are compared; the boards to the right may change between two shots and would
  // make equal menus look different. Both images must be at least 425 by 480.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 425; ++x)
      if (a.at(x, y) != b.at(x, y)) return false;
  return true;
}

TEST(RegisterScreen, F3OpensFromAnyColumnAndEscLeavesItAsItWas) {
  struct Case { const char* where; const char* keys; };
  // The keys walk from the main menu to each starting place; the empty string stays where the
  // prefix ends.
  const Case cases[] = {
      {"the main menu", ""},
      {"the Tuner sub-menu", "key Down Down Down Down Down Right\n"},
      {"the Symb Rate form", "key Down Right\n"},
      {"a register form being edited", "key Down Down Down Down Down Down Right\nkey Right\nkey Right\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ScreenRun run;
    run.start(std::string(kToMenu) + c.keys + "wait 200\nshot before.png\nkey F3\nwait 300\nshot in.png\n"
              "key Esc\nwait 300\nshot after.png\nquit\n");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // Without this check a dead F3 would pass, since the menus before and after would then be
    // equal as well.
    EXPECT_TRUE(screen::find_text(run.shot("in.png"), "Registers of the demodulator at 0xD0", kWhite, kBlack));
    EXPECT_TRUE(same_menus(run.shot("before.png"), run.shot("after.png")));
  }
  // The form goes on where it was: K typed as 3 writes RCR.
  ScreenRun run;
  // A separate run that types after coming back: equal pixels alone would not show that the form
  // still takes input.
  run.start(std::string(kToMenu) + "key Down Down Down Down Down Down Right\nkey Right\nkey Right\nkey F3\nwait 300\n"
            "key Esc\nwait 100\ntype 3\nkey Enter\nwait 100\nquit\n");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  // RCR starts at 0x17, whose two top bits are 0. A 3 there adds 0xc0 and gives 0xd7, with the
  // other six bits kept.
  EXPECT_EQ(run.events("reg 0x01=0xd7"), 1) << run.log.substr(0, 600);
}

// --dump --compare: a set-up file of 53 register values, all 0 (the
// simulated chip's power-on bytes) but for the ones given.
std::string cnf_with(std::vector<std::pair<int, int>> changes, int count = 53) {
  // Each changed sub-address must be below count, as it indexes the vector directly.
  std::vector<int> regs(static_cast<std::size_t>(count), 0);
  for (auto [sub, v] : changes) regs[static_cast<std::size_t>(sub)] = v;
  std::ostringstream out;
  out << "#DEMOD_ADDR\t0xd0\n% ---Register---\n";
  for (int v : regs) out << "0x" << std::hex << v << "\n";
  return out.str();
}

std::vector<std::string> compare_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  // Only lines with this text are kept, which drops the dump and other output but keeps the order
  // of the rest.
  for (std::string l; std::getline(in, l);)
    if (l.find(": chip 0x") != std::string::npos) lines.push_back(l);
  return lines;
}

TEST(RegisterCompare, ListsEachWritableDifferenceAndSaysSoInItsStatus) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> file;
    int status;
    std::vector<std::string> lines;
    // Left out in a case, this gives a full file; the short case sets 0x11, which is 17 values for
    // 0x00 to 0x10 and so still includes 0x0E.
    int count = 53;  // values in the file
  };
  const Case cases[] = {
      {"the chip as the file has it", {}, 0, {}},
      {"read-only registers are not compared", {{0x00, 0x11}, {0x0A, 0x52}, {0x1B, 0x99}, {0x24, 1}, {0x27, 5}}, 0, {}},
      {"writable ones are, the unnamed 0x0B too",
       {{0x0B, 0x01}, {0x0E, 0x23}, {0x34, 0x11}, {0x1B, 0x99}},
       1,
       {"0x0b: chip 0x00, file 0x01", "0x0e RTC: chip 0x00, file 0x23", "0x34 ERRCONT: chip 0x00, file 0x11"}},
      {"a short file compares what it gives", {{0x0E, 0x23}}, 1, {"0x0e RTC: chip 0x00, file 0x23"}, 0x11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the program starts.
    std::ofstream(dir.file("set.cnf")) << cnf_with(c.file, c.count);
    const auto r = run_dmt31k({"i0", "--clock=virtual", "--dump", "--compare=set.cnf"}, dir.path);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Differences are a result and not an error: they go to standard output, and standard error
    // stays empty even with status 1.
    EXPECT_EQ(r.err, "");
    // Register 0x00 reads a1 here while the file gives 0, yet the first case expects status 0,
    // because that register is read-only.
    EXPECT_NE(r.out.find("00: a1 00"), std::string::npos) << "the dump comes first\n" << r.out;
    EXPECT_EQ(compare_lines(r.out), c.lines) << r.out;
  }
}

TEST(RegisterCompare, ABadCallIsStatusTwoBeforeAnyDump) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--compare=set.cnf"}, "--compare goes with --dump"},
      {{"--scan", "--compare=set.cnf"}, "--compare goes with --dump"},
      {{"--dump", "--compare"}, "--compare"},
      {{"--dump", "--compare="}, "--compare="},
      {{"--dump", "--compare=missing.cnf"}, "cannot read the set-up missing.cnf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    // A good set-up lies ready, so each refusal comes from the call itself, or in the last case
    // from a name that does not exist.
    std::ofstream(dir.file("set.cnf")) << cnf_with({});
    const auto r = run_dmt31k(c.args, dir.path);
    EXPECT_EQ(r.status, 2);
    // An empty output shows that the refusal came before the chip was dumped.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// A file that is no set-up, or a value that is no byte, compares nothing:
// status 2 with the line, before any dump, instead of "no differences".
TEST(RegisterCompare, AFileThatIsNoSetUpIsRefusedWithItsLine) {
  std::string random(10240, '\0');
  // A fixed seed gives the same bytes on each run. The 32-bit product wraps around and bits 16 to
  // 23 are taken, so the first byte is 0xDC.
  uint32_t x = 12345;
  for (char& c : random) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  const std::string good = cnf_with({});
  const struct {
    const char* what;
    // A std::string and not a C string, because some cases contain NUL bytes, which would end the
    // text early.
    std::string text;
    const char* says;
  } cases[] = {
      {"random bytes", random, "set.cnf:1: "},
      {"UTF-16", std::string("\xff\xfe#\0D\0E\0", 8), "set.cnf:1: not text"},
      {"a NUL byte", good.substr(0, 40) + std::string(1, '\0') + good.substr(40), "set.cnf:4: not text"},
      {"empty", "", "set.cnf: no register values: not a set-up"},
      {"settings only", "#DEMOD_ADDR\t0xd0\n", "set.cnf: no register values: not a set-up"},
      {"a value over a byte", good + "0x1ff\n", "set.cnf:56: '0x1ff' is not a byte"},
      {"letters", "zz\n" + good, "set.cnf:1: 'zz' is not a byte"},
      {"a bad hex digit", "#DEMOD_ADDR\t0xd0\n0x5G\n", "set.cnf:2: '0x5G' is not a byte"},
      {"a setting line the reader cuts", "#CH_TAB_FILE\t" + std::string(80, 'a') + "\n" + good,
       "set.cnf:1: a setting line over 62 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::ofstream(dir.file("set.cnf"), std::ios::binary) << c.text;
    const auto r = run_dmt31k({"i0", "--clock=virtual", "--dump", "--compare=set.cnf"}, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "") << "no dump";
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // message begins with the program name, file and line.
    EXPECT_EQ(r.err.rfind(std::string("dmt31k: ") + c.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(RegisterCompare, AChipThatDoesNotAnswerIsStatusOneWithoutDifferences) {
  TempDir dir;
  std::ofstream(dir.file("set.cnf")) << cnf_with({{0x0E, 0x23}});
  // The address asked for is 0xd2, where no chip acknowledges. Status 1 also means differences, so
  // the checks below use the output to tell the two apart.
  const auto r = run_dmt31k({"i0", "--dump=0xd2", "--compare=set.cnf"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("0xd2: no acknowledge"), std::string::npos) << r.out;
  EXPECT_TRUE(compare_lines(r.out).empty()) << r.out;
}

}  // namespace
