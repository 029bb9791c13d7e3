// Mouse clicks on the menus, sent by key scripts' click lines as the window
// sends them: read from the screenshots and the events of the log.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/screen/png.h"
#include "support/run_binary.h"
#include "support/screen.h"

namespace {

// Main menu cell k: (33, 130 + 23k), 90 x 20; its text 5 right and 6 down.
int menu_y(int k) { return 140 + 23 * k; }
// The leading spaces belong to the labels: highlighted() looks for each text from the same x, 38,
// so a trimmed label would no longer line up.
const char* const kMenu[] = {"  File", " Symb Rate", " Op mode", " Err mode", " BER mode",
                             "  Tuner", " Demod IC", "Hard Reset", "   Quit"};
::testing::AssertionResult highlighted(const platform::IndexedImage& shot, int k) {
  // The text starts 6 below the cell's top: for k = 7 that is y 297, while the click from
  // menu_y(7) lands at 301, mid-cell.
  return screen::text_at(shot, 38, 136 + 23 * k, kMenu[k], 15, 1);
}

// One scripted run per object: start() fills result and log, so shot() and logged() have nothing
// to read before it.
struct ClickRun {
  TempDir dir;
  RunResult result;
  std::string log;
  void start(const std::string& script) {
    // The stream is a temporary, closed at the end of the statement, so the script is complete on
    // disk before the tool starts.
    std::ofstream(dir.file("run.keys")) << "wait 6000\nkey Enter\nwait 500\n" << script;
    result = run_dmt31k({"--headless", "--keys=run.keys", "--log=run.csv"}, dir.path, 60);
    log = slurp(dir.file("run.csv"));
  }
  platform::IndexedImage shot(const std::string& name) const { return screen::load(dir.file(name)); }
  // The commas pin the whole field at the end of a line: "quit" is looked up as ",quit," plus the
  // newline, so a longer event that merely contains the word does not count.
  bool logged(const std::string& event) const { return log.find("," + event + ",\n") != std::string::npos; }
};

TEST(Click, OnAnItemMovesTheHighlightAndActsAsEnterOrRight) {
  ClickRun run;
  run.start("click 70 " + std::to_string(menu_y(7)) + "\nwait 300\nshot reset.png\n" +  // Hard Reset: Enter
            "click 70 " + std::to_string(menu_y(5)) + "\nwait 300\nshot tuner.png\n" +  // Tuner: Right
            "click 170 255\nwait 2000\nshot ch-up.png\n" +                              // Ch Up in its column
            "click 70 " + std::to_string(menu_y(8)) + "\nwait 300\nshot quit.png\n" +   // out to Quit: Sure ?
            "key Enter\nwait 100\nkey n\n");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_TRUE(highlighted(run.shot("reset.png"), 7));
  EXPECT_TRUE(run.logged("hard-reset")) << run.log;
  const auto tuner = run.shot("tuner.png");
  EXPECT_TRUE(highlighted(tuner, 5));
  EXPECT_TRUE(screen::find_text(tuner, "Frequency", 15, 1)) << "the Tuner column opened";
  // Searched in the log directly rather than through logged(), which would demand that the line
  // end right after the "1".
  EXPECT_NE(run.log.find(",tune 1"), std::string::npos) << "Ch Up tuned to the next channel\n" << run.log;
  EXPECT_TRUE(screen::find_text(run.shot("ch-up.png"), " Ch Up", 15, 1));
  const auto quit = run.shot("quit.png");
  EXPECT_TRUE(highlighted(quit, 8));
  EXPECT_TRUE(screen::find_text(quit, "Sure ?", 0, 7));
  EXPECT_TRUE(run.logged("quit"));
}

TEST(Click, OutsideTheItemsOrInAFormDoesNothing) {
  ClickRun run;
  // The third click, at 130, 120, is just past the first cell, which ends at x 123 and starts at y
  // 130.
  run.start("shot before.png\nclick 600 470\nclick 300 300\nclick 130 120\nwait 300\nshot outside.png\n"
            "key Down Right\nwait 200\nclick 70 " + std::to_string(menu_y(7)) + "\nwait 300\nshot form.png\n"
            "key Esc\nwait 200\nkey Up\nkey Enter\nkey Enter\nwait 100\nkey n\n");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_TRUE(highlighted(run.shot("outside.png"), 0)) << "File still highlighted";
  const auto form = run.shot("form.png");
  EXPECT_TRUE(highlighted(form, 1)) << "the Symb Rate form stays";
  // The log covers the whole run, so this also rules out a reset from the three clicks outside the
  // items.
  EXPECT_FALSE(run.logged("hard-reset")) << run.log;
}

}  // namespace
