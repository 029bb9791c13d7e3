// The whole tool driven by key scripts, as a user would run it headless:
// checked on its screenshots, its bus trace and the files it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>

#include "platform/screen/png.h"
#include "support/environment.h"
#include "support/run_binary.h"
#include "support/screen.h"
#include "support/screen_run.h"

namespace {

// Diagnosis box: text of line k (0 at the top) at (155, 155 + 16k), white on blue.
constexpr int kDiagX = 155;
int diag_y(int k) { return 155 + 16 * k; }

// Main menu: cell k at (33, 130 + 23k), 90 x 20, text 5 right and 6 down.
int menu_text_y(int k) { return 136 + 23 * k; }
// The index is the cell number k that menu_text_y and the tests use, so the order must follow the
// screen from top to bottom. The leading spaces belong to the compared text: they centre the
// label, and dropping one would shift each following letter by a character.
const char* const kMenu[] = {"  File", " Symb Rate", " Op mode", " Err mode", " BER mode",
                             "  Tuner", " Demod IC", "Hard Reset", "   Quit"};


// One temporary folder with the outcome of the latest run in it. The folder outlives a single
// start(), so a test that calls start() again lets the next run find the files the previous one
// left, while result and trace are replaced each time.
struct ToolRun {
  TempDir dir;
  RunResult result;
  std::string trace;

  // The caller's options come first and the common ones are appended, so a test passes only what
  // is special to it. Every file name is relative to the folder the run is given.
  void start(const std::string& script, std::vector<std::string> args = {}) {
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before the program is started.
    std::ofstream(dir.file("run.keys")) << script;
    args.insert(args.end(), {"--headless", "--keys=run.keys", "--trace=trace.txt"});
    result = run_dmt31k(args, dir.path);
    trace = slurp(dir.file("trace.txt"));
  }
  // Loads whatever file has that name now. When a test starts the tool again with the same shot
  // name, a picture from the earlier run would still be there, so the values expected from
  // successive runs should differ.
  platform::IndexedImage shot(const std::string& name) const { return screen::load(dir.file(name)); }
  // True for anything of that name, a folder included, since only the success of stat counts.
  bool exists(const std::string& name) const {
    struct stat st;
    return stat(dir.file(name).c_str(), &st) == 0;
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir.file(name)) << text; }
};

::testing::AssertionResult diag_line(const platform::IndexedImage& shot, int k, const std::string& text) {
  return screen::text_at(shot, kDiagX, diag_y(k), text, 15, 1);
}

::testing::AssertionResult menu_cell(const platform::IndexedImage& shot, int k, bool active) {
  // x 38 is the cell's left edge 33 plus the 5 pixels of indent. The active cell is expected in
  // colour 15 on 1, the others in 0 on 3, so a wrong highlight fails even where the label is
  // right.
  return screen::text_at(shot, 38, menu_text_y(k), kMenu[k], active ? 15 : 0, active ? 1 : 3);
}

// Reaches the main menu: title, diagnosis, any key. The virtual clock makes
// the calibration take about 4 s of clock time; 12 s leave room for it.
const char kToMenu[] = "wait 12000\nkey Enter\nwait 500\n";

TEST(Diagnosis, OnePortWorkingBusShowsTheLinesInOrder) {
  ToolRun run;
  run.start("wait 1600\nshot before.png\nwait 7000\nshot after.png\nwait 5000\nshot done.png\nkey Enter\n" +
            std::string(kQuitNoSave));
  // An ASSERT, unlike the EXPECTs below it: after a failed run the screenshots may not exist, so
  // the test stops here and prints the program's error output.
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto before = run.shot("before.png");
  EXPECT_TRUE(diag_line(before, 0, " "));
  // While a port is being tried its name stands where the verdict will come; the same line reads
  // "pass" in the last shot.
  EXPECT_TRUE(diag_line(before, 1, "IIC Bus line check         ----- LPT1"));
  EXPECT_TRUE(diag_line(before, 2, "PC port address            ----- 0x378"));
  const auto done = run.shot("done.png");
  EXPECT_TRUE(screen::find_text(done, "Initialization diagnosis", 0, 7));
  const char* const lines[] = {" ", "    *** Press any key to start ***", " ",
                               "Tuner controll  ----- via demodulator", "Demodulator ID check       ----- STV0299",
                               "Demodulator response check ----- pass", "IIC Clock speed adjust     ----- pass",
                               "IIC Bus line check         ----- pass", "PC port address            ----- 0x378"};
  for (int k = 0; k < 9; ++k) EXPECT_TRUE(diag_line(done, k, lines[k])) << "line " << k;
}

TEST(Diagnosis, BusOnTheSecondPortOnly) {
  ToolRun run;
  // The first shot falls in the middle of the second port's test: 2700 ms is late enough for the
  // first port to have been given up, and early enough that the verdict has not yet replaced
  // "LPT2".
  run.start("wait 2700\nshot lpt2.png\nwait 9000\nshot done.png\nkey Enter\n" + std::string(kQuitNoSave),
            {"--sim-lpt=0x378,0x278,0", "--sim-module=2"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto lpt2 = run.shot("lpt2.png");
  EXPECT_TRUE(diag_line(lpt2, 1, "IIC Bus line check         ----- LPT2"));
  EXPECT_TRUE(diag_line(lpt2, 2, "PC port address            ----- 0x278"));
  const auto done = run.shot("done.png");
  EXPECT_TRUE(screen::find_text(done, "IIC Bus line check         ----- pass", 15, 1));
  EXPECT_TRUE(screen::find_text(done, "Demodulator response check ----- pass", 15, 1)) << "the run uses LPT2";
}

TEST(Diagnosis, BusFailingRetryThenAbortEndsWithoutWritingRegisters) {
  ToolRun run;
  // The bus is opened before any time passes, so the first line test already fails. R repeats the
  // test and must lead to the same question again; A ends the program by itself, which is why no
  // quitting keys follow.
  run.start("sim bus open\nwait 4000\nshot prompt.png\nkey R\nwait 1500\nshot again.png\nkey A\n");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto prompt = run.shot("prompt.png");
  EXPECT_TRUE(diag_line(prompt, 0, "      Abort [A] or Retry [R] ?"));
  EXPECT_TRUE(diag_line(prompt, 1, "IIC Bus line check         ----- error"));
  EXPECT_TRUE(diag_line(run.shot("again.png"), 0, "      Abort [A] or Retry [R] ?"));
  // In the trace the address byte follows the start mark and a space, as in "S d0+", so the
  // absence of " d0" means the demodulator was never addressed.
  EXPECT_EQ(run.trace.find(" d0"), std::string::npos) << "nothing was sent to the demodulator";
  // Abort leaves before the save question is reached, so no set-up may be written.
  EXPECT_FALSE(run.exists("last.cnf"));
}

TEST(Diagnosis, ThreePortsFailingRetryStartsAgainFromTheFirst) {
  ToolRun run;
  // Three ports have to fail before the question appears, hence 5600 ms here against 4000 with a
  // single one. The shot 1000 ms after R catches the first port under test, and 4000 ms more bring
  // the question back. The lower-case "a" at the end checks that the answer is accepted in either
  // case.
  run.start("sim bus open\nwait 5600\nshot prompt.png\nkey R\nwait 1000\nshot retry.png\nwait 4000\n"
            "shot again.png\nkey a\n",
            {"--sim-lpt=0x378,0x278,0x3bc", "--sim-module=3"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto prompt = run.shot("prompt.png");
  EXPECT_TRUE(diag_line(prompt, 0, "      Abort [A] or Retry [R] ?"));
  EXPECT_TRUE(diag_line(prompt, 1, "IIC Bus line check         ----- error"));
  EXPECT_TRUE(diag_line(prompt, 2, "PC port address            ----- 0x3bc")) << "LPT3 was the last tried";
  const auto retry = run.shot("retry.png");
  EXPECT_TRUE(diag_line(retry, 1, "IIC Bus line check         ----- LPT1"));
  EXPECT_TRUE(diag_line(retry, 2, "PC port address            ----- 0x378"));
  EXPECT_TRUE(diag_line(run.shot("again.png"), 0, "      Abort [A] or Retry [R] ?"));
}

TEST(Diagnosis, IgnoreSkipsTheLineTestAndGoesOn) {
  ToolRun run;
  // The bus is repaired only after the "skip" shot, so the line test cannot have passed; the later
  // steps then find a working bus and the clock adjustment can succeed.
  run.start("sim bus open\nwait 4000\nkey I\nwait 200\nshot skip.png\nsim bus ok\nwait 9000\nshot done.png\n"
            "key Enter\n" + std::string(kQuitNoSave));
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto skip = run.shot("skip.png");
  EXPECT_TRUE(screen::find_text(skip, "IIC Bus line check         ----- skip", 15, 1));
  const auto done = run.shot("done.png");
  EXPECT_TRUE(screen::find_text(done, "IIC Clock speed adjust     ----- pass", 15, 1));
}

TEST(Diagnosis, FullSpeedOptionShowsNoClockLine) {
  ToolRun run;
  // With i0 the diagnosis leaves out the clock adjustment, so 6000 ms are enough to reach its end,
  // where the runs without it wait for 12000 or more.
  run.start("wait 6000\nshot done.png\nkey Enter\n" + std::string(kQuitNoSave), {"i0"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto done = run.shot("done.png");
  EXPECT_TRUE(screen::find_text(done, "Demodulator ID check       ----- STV0299", 15, 1));
  EXPECT_FALSE(screen::find_text(done, "IIC Clock speed adjust     ----- pass", 15, 1));
  EXPECT_FALSE(screen::find_text(done, "Tuner response check       ----- pass", 15, 1));
}

TEST(Diagnosis, DirectSp5055IsProbedTunedAndReadBack) {
  ToolRun run;
  run.start(std::string(kToMenu) + "shot main.png\n" + kQuitNoSave,
            {"t0", "p0", "i0", "--sim-tuner=direct", "--sim-pll=sp5055"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  // The pattern spans a whole trace line, from the time stamp to the line's end: address c2
  // followed at once by the stop. Without the newlines on both sides, part of a longer entry could
  // pass for the probe.
  EXPECT_TRUE(std::regex_search(run.trace, std::regex("\n[0-9]+ S c2\\+ P\n"))) << "the tuner probe";
  // 1500 MHz at 125 kHz steps: divider 12000 = 0x2ee0, control 0x8e, port 0.
  EXPECT_TRUE(std::regex_search(run.trace, std::regex("S c2\\+ 2e\\+ e0\\+ 8e\\+ 00\\+ P")));
  // The bytes above show what the tuner was told; this checks that the screen gives the same
  // frequency.
  EXPECT_TRUE(screen::text_at(run.shot("main.png"), kValueX, info_y(0), "1500.000", 15, 1));
}

TEST(Diagnosis, SilentDemodulatorGivesBothFaultLines) {
  ToolRun run;
  // The demodulator is silent for the whole diagnosis and comes back only after Enter. Unlike a
  // failing bus line, this fault raises no question: a single key goes on to the menu.
  run.start("sim demod off\nwait 6000\nshot done.png\nkey Enter\nsim demod on\n" + std::string(kQuitNoSave),
            {"i0"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto done = run.shot("done.png");
  EXPECT_TRUE(screen::find_text(done, "Demodulator response check ----- fault", 15, 1));
  EXPECT_TRUE(screen::find_text(done, "Demodulator ID check       ----- fault", 15, 1));
}

TEST(StartSettings, LastIsLoadedOnceThenDefaultThenBuiltIn) {
  // The three sources hold three different rates, 27.5, 5 and 21.096 MS/s, so the number on the
  // screen tells which one was used.
  ToolRun run;
  run.write("last.cnf", "#SYMBOL_RATE\t27500000.000000\n");
  run.write("default.cnf", "#SYMBOL_RATE\t5000000.000000\n");
  // The same script serves all three starts. It answers No at the save question; a Yes would write
  // a new last.cnf, and the second start would load that instead of default.cnf.
  const std::string script = std::string(kToMenu) + "shot main.png\n" + kQuitNoSave;
  run.start(script, {"i0"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_TRUE(screen::text_at(run.shot("main.png"), kValueX, info_y(2), "27.5000", 15, 1));
  EXPECT_FALSE(run.exists("last.cnf"));
  run.start(script, {"i0"});
  EXPECT_TRUE(screen::text_at(run.shot("main.png"), kValueX, info_y(2), "5.0000", 15, 1));
  // With last.cnf used up and default.cnf deleted, the third start has only the built-in values
  // left.
  std::remove(run.dir.file("default.cnf").c_str());
  run.start(script, {"i0"});
  EXPECT_TRUE(screen::text_at(run.shot("main.png"), kValueX, info_y(2), "21.0960", 15, 1));
}

// Only the save question disposes of the previous run's set-up: a run that
// ends without it (the script's end, as a closed window; a kill at any
// moment) leaves it for the next start, which loads it as before.
TEST(StartSettings, ARunThatNeverAsksKeepsThePreviousSetUpForTheNextStart) {
  ToolRun run;
  const std::string kept = "#SYMBOL_RATE\t27500000.000000\n";
  run.write("last.cnf", kept);
  // "quit" ends the script without passing through the menu's Quit, so the save question never
  // comes up. The file must then be back under its own name with the same bytes, not merely a
  // newly written equivalent.
  run.start(std::string(kToMenu) + "quit\n", {"i0"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_TRUE(run.exists("last.cnf")) << "the script ended as a closed window";
  EXPECT_EQ(slurp(run.dir.file("last.cnf")), kept);

  // Killed once the set-up was loaded (last.cnf gone from its name).
  std::ofstream(run.dir.file("long.keys")) << "wait 600000\nquit\n";
  {
    // The real clock is needed here: the script's wait of 600000 ms then keeps the program alive
    // for ten minutes, long enough to be killed in the middle. On the virtual clock the wait would
    // not hold it for that time.
    RunningProgram killed(DMT_BINARY, {"i0", "--headless", "--keys=long.keys", "--clock=real"}, run.dir.path, "", "");
    ASSERT_TRUE(killed.started());
    // Polls every 10 ms until the program has taken the file, which shows that the set-up was
    // loaded. The limit of 60000 ms, or 6000 polls, keeps a run that never loads it from hanging
    // the test.
    for (int waited_ms = 0; run.exists("last.cnf") && waited_ms < 60000; waited_ms += 10) usleep(10000);
    // SIGKILL cannot be caught, so the program gets no chance to put the file back; the recovery
    // has to come from the next start.
    killed.stop(SIGKILL, 20);
  }
  const std::string script = std::string(kToMenu) + "shot main.png\n" + kQuitNoSave;
  run.start(script, {"i0"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_TRUE(screen::text_at(run.shot("main.png"), kValueX, info_y(2), "27.5000", 15, 1)) << "loaded after the kill";
  EXPECT_FALSE(run.exists("last.cnf")) << "No at the save question: gone, as before";
  // The No of the run before must have disposed of the set-up for good, so this start falls back
  // to the built-in 21.0960.
  run.start(script, {"i0"});
  EXPECT_TRUE(screen::text_at(run.shot("main.png"), kValueX, info_y(2), "21.0960", 15, 1)) << "the built-in set-up";
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(run.dir.path)) left.push_back(e.path().filename());
  // Counts by prefix instead of asking for last.cnf alone: the set-up survived the kill although
  // that name was gone, so a copy under a related name would be a leftover too.
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.starts_with("last"); }), 0);
}

TEST(MainMenu, UpWrapsLeftRightAndEscChangeNothingQuitNoKeepsTheMenu) {
  ToolRun run;
  // At the first "Sure ?" Esc must do nothing: if it closed the question, the Enter after Right
  // would open it again and back.png would show it. Right moves to No and Enter takes it. The next
  // two Enters open the question anew and accept its preselected Yes, which leads to the save
  // question. There x and Esc are ignored, and N ends the run.
  run.start(std::string(kToMenu) +
                "shot first.png\nkey Left Right Esc\nwait 100\nshot same.png\nkey Up\nwait 100\nshot quit.png\n"
                "key Enter\nwait 100\nshot sure.png\nkey Esc\nkey Right\nkey Enter\nwait 100\nshot back.png\n"
                "key Enter\nkey Enter\nwait 100\nshot save.png\nkey x Esc\nwait 100\nshot still.png\nkey N\n",
            {"i0"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto first = run.shot("first.png");
  EXPECT_TRUE(menu_cell(first, 0, true));
  // The menu's box: grey from x 30 to 126 and y 100 to 339, its cells from x 33 to 123, nothing right of it.
  EXPECT_TRUE(screen::rect_is(first, 30, 100, 32, 339, 7));
  EXPECT_TRUE(screen::rect_is(first, 124, 100, 126, 339, 7));
  // A single column just past the right border, taken a few pixels beyond the box at both ends, so
  // that a box drawn one pixel too wide is noticed.
  EXPECT_TRUE(screen::rect_is(first, 127, 95, 127, 345, 0));
  // Starts at 1 because cell 0 is the active one and has another background. Only the top row of
  // pixels of each cell is tested, which the text, 6 pixels lower, does not touch; for k = 8 that
  // is y 314.
  for (int k = 1; k < 9; ++k) EXPECT_TRUE(screen::rect_is(first, 33, 130 + 23 * k, 123, 130 + 23 * k, 3)) << kMenu[k];
  const auto same = run.shot("same.png");
  EXPECT_TRUE(menu_cell(same, 0, true));
  EXPECT_TRUE(menu_cell(same, 8, false));
  const auto quit = run.shot("quit.png");
  EXPECT_TRUE(menu_cell(quit, 8, true));
  EXPECT_TRUE(menu_cell(quit, 0, false));
  // The question beside "   Quit": panel at (128, 301).
  const auto sure = run.shot("sure.png");
  EXPECT_TRUE(screen::find_text(sure, "Sure ?", 0, 7));
  const auto back = run.shot("back.png");
  EXPECT_FALSE(screen::find_text(back, "Sure ?", 0, 7)) << "No closes the question";
  EXPECT_TRUE(menu_cell(back, 8, true));
  const auto save = run.shot("save.png");
  EXPECT_TRUE(screen::find_text(save, " Would you like to save current setting for next session ?", 15, 1));
  EXPECT_TRUE(screen::find_text(run.shot("still.png"), "                    Yes [Y] or  No [N]", 15, 1));
  EXPECT_FALSE(run.exists("last.cnf")) << "N writes nothing";
}

// In a window (SDL's offscreen driver) on the virtual clock, a key script's
// waits while the tool reads a key (the diagnosis's end, a menu) pass in clock
// time, as headless: the window's events are looked at without holding the
// clock still.
TEST(MainMenu, AWindowRunOnTheVirtualClockPlaysItsScriptToTheEnd) {
  TempDir dir;
  std::ofstream(dir.file("run.keys")) << std::string(kToMenu) + "shot menu.png\nwait 2000\nkey Down\nwait 100\nshot next.png\nkey Up\n" +
                                             kQuitNoSave;
  Environment env;
  // The offscreen and dummy drivers let SDL open its window and sound without a display or a sound
  // device, so the test also runs on a machine that has neither.
  env.set("SDL_VIDEODRIVER", "offscreen");
  env.set("SDL_AUDIODRIVER", "dummy");
  // Calls the runner directly, since ToolRun::start would add --headless and no window would be
  // opened.
  const RunResult r = run_dmt31k({"i0", "--keys=run.keys", "--clock=virtual"}, dir.path, 30);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(menu_cell(screen::load(dir.file("menu.png")), 0, true));
  EXPECT_TRUE(menu_cell(screen::load(dir.file("next.png")), 1, true));
}

TEST(MainMenu, YesAtTheSaveQuestionWritesLastCnf) {
  ToolRun run;
  // Up wraps from the first cell to Quit, the first Enter opens "Sure ?" and the second accepts
  // its Yes. Y then answers the save question.
  run.start(std::string(kToMenu) + "key Up Enter Enter\nwait 100\nkey Y\n", {"i0"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_TRUE(run.exists("last.cnf"));
  const std::string saved = slurp(run.dir.file("last.cnf"));
  // rfind with position 0 can match only at the very start, so this checks the first two lines of
  // the file and their order.
  EXPECT_EQ(saved.rfind("#IIC_MODE\tTHROUGH\n#TUNER_IF\t0.000000\n", 0), 0u) << saved;
  EXPECT_NE(saved.find("#SYMBOL_RATE\t21096000.000000\n"), std::string::npos);
}

TEST(MainMenu, AFailingSaveShowsTheCautionAndStillEndsNormally) {
  ToolRun run;
  ASSERT_EQ(mkdir(run.dir.file("last.cnf").c_str(), 0755), 0);  // a folder cannot be replaced by the file
  // Nothing is pressed after the caution: the run must end with status 0 although the save failed.
  run.start(std::string(kToMenu) + "key Up Enter Enter\nwait 100\nkey y\nwait 1000\nshot caution.png\n", {"i0"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_TRUE(screen::find_text(run.shot("caution.png"), "                 Caution ! Can't save ", 15, 1));
}

TEST(MainMenu, HardResetRepeatsForEachEnter) {
  ToolRun run;
  // Seven Downs lead from cell 0 to cell 7, "Hard Reset". No arrow key comes between the Enters,
  // so the selection has to stay there after each reset.
  run.start(std::string(kToMenu) + "key Down Down Down Down Down Down Down\nwait 100\n"
                                   "key Enter\nwait 300\nkey Enter\nwait 300\nkey Enter\nwait 300\n" +
                kQuitNoSave,
            {"i0"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  // Each reset: the line held 100 ms, then the tuner, then the first bulk write.
  std::istringstream lines(run.trace);
  std::string line;
  // Stays negative until the first "RST 0", so that a release of the line seen before any reset is
  // not taken for the end of one.
  long reset_at = -1;
  // Stage 0 waits for a long enough reset pulse, 1 for the tuner to be addressed, 2 for the
  // demodulator's write from register 01. Other trace lines in between are passed over without
  // changing the stage.
  int stage = 0, resets = 0;
  while (std::getline(lines, line)) {
    // stol reads the number at the start of the line and stops at the space. The stamps are in
    // microseconds, so 100 ms is 100000: a line pulled low at 5000000 counts if it is released at
    // 5100000 or later.
    const long t = std::stol(line);
    const std::string event = line.substr(line.find(' ') + 1);
    if (event == "RST 0") {
      reset_at = t;
      // A new reset drops any sequence that was half finished, so its parts cannot be combined
      // with those of the next one.
      stage = 0;
    } else if (event == "RST 1" && reset_at >= 0 && t - reset_at >= 100000) {
      stage = 1;
    } else if (stage == 1 && event.rfind("S c2+", 0) == 0) {
      stage = 2;
    } else if (stage == 2 && event.rfind("S d0+ 01+", 0) == 0) {
      ++resets;
      // Back to 0, so that further writes after the same reset are not counted again.
      stage = 0;
    }
  }
  // Exactly three, one for each Enter: the program's own start must not produce the full sequence,
  // or the count would be higher.
  EXPECT_EQ(resets, 3);
}

TEST(Monitoring, AFailingDemodulatorShowsItsCautionWithoutAKeyAndRecovers) {
  ToolRun run;
  // No key is sent between switching the demodulator off and the shot, nor before the second one,
  // so both the caution and its removal must come from the tool's own polling.
  run.start(std::string(kToMenu) + "wait 1000\nsim demod off\nwait 2000\nshot gone.png\nsim demod on\n"
                                   "wait 2000\nshot back.png\n" + kQuitNoSave,
            {"i0"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto gone = run.shot("gone.png");
  EXPECT_TRUE(screen::text_at(gone, 50, 36, "Caution ! : Demod doesn't respond", 15, 0));
  const auto back = run.shot("back.png");
  // The caution has 33 characters of 8 x 8 pixels, so its area runs from x 50 to 50 + 264 - 1 =
  // 313 and from y 36 to 43. All of it must be background, with no remains of a letter.
  EXPECT_TRUE(screen::rect_is(back, 50, 36, 50 + 33 * 8 - 1, 43, 0)) << "the caution line is erased";
  EXPECT_TRUE(screen::text_at(back, kValueX, stat_y(0), "LOCK", 15, 1)) << "and the signal is found again";
}

// Behind the repeater the tuner cannot answer while the demodulator is gone,
// so a tuning then flags it too. The demodulator's recovery programs the
// tuner through the repeater again: that clears the tuner's line as well, and
// a screen redrawn later does not bring it back.
TEST(Monitoring, ATunerFlaggedWhileTheDemodulatorWasGoneIsClearedWhenItReturns) {
  ToolRun run;
  // The demodulator is gone before the tuning, so the tuner command typed in fails as well. Five
  // Downs reach "  Tuner". After the recovery, the F3 and Esc make the screen be drawn again,
  // which would show the tuner's caution if its flag were still set.
  run.start(std::string(kToMenu) + "sim demod off\nwait 1500\nkey Down Down Down Down Down Right Right\n"
                                   "type 1000.2\nkey Enter\nwait 1000\nshot flagged.png\nsim demod on\n"
                                   "wait 2000\nshot back.png\nkey Esc Esc\nkey F3\nwait 300\nkey Esc\n"
                                   "wait 300\nshot redrawn.png\n" + kQuitNoSave,
            {"i0", "--log=l.csv"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto flagged = run.shot("flagged.png");
  EXPECT_TRUE(screen::text_at(flagged, 50, 18, "Caution ! : Tuner doesn't respond", 15, 0));
  EXPECT_TRUE(screen::text_at(flagged, 50, 36, "Caution ! : Demod doesn't respond", 15, 0));
  for (const char* name : {"back.png", "redrawn.png"}) {
    const auto shot = run.shot(name);
    EXPECT_TRUE(screen::rect_is(shot, 50, 18, 50 + 33 * 8 - 1, 25, 0)) << name << ": the tuner's line is erased";
    EXPECT_TRUE(screen::rect_is(shot, 50, 36, 50 + 33 * 8 - 1, 43, 0)) << name << ": the demodulator's too";
  }
  const std::string log = slurp(run.dir.file("l.csv"));
  const auto back = log.find(",demod-ok,\n");
  // Stops here if the entry is missing, because the next search starts from this position.
  ASSERT_NE(back, std::string::npos) << log;
  // Searching from the demodulator's entry onwards demands the order: a tuner-ok logged earlier
  // does not count.
  EXPECT_NE(log.find(",tuner-ok,\n", back), std::string::npos) << "the log is told the tuner answers\n" << log;
}

TEST(ModeMenus, SymbolRateTypedInMbaudReprogramsAndShows) {
  ToolRun run;
  // The rate is typed in MS/s while the set-up files hold it in symbols per second. The 20-bit
  // ratio 0x6e000 goes out left-aligned in three bytes, 0x6e000 x 16 = 0x6e0000, hence 6e 00 00
  // from register 1f. Esc and Up return to the first cell, from where the next Up wraps to Quit.
  run.start(std::string(kToMenu) + "key Down Right\ntype 27.5\nkey Enter\nwait 100\nshot sr.png\nkey Esc Up\n" +
                "key Up Enter Enter\nwait 100\nkey n\n",
            {"i0"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  // The default clock registers give 64 MHz: 2^20 x 27.5e6 / 64e6 = 0x6e000.
  EXPECT_TRUE(std::regex_search(run.trace, std::regex("S d0\\+ 1f\\+ 6e\\+ 00\\+ 00\\+ P")));
  // 14..30 MS/s: alpha 6 in ACLC, beta 19 in BCLC.
  EXPECT_TRUE(std::regex_search(run.trace, std::regex("S d0\\+ 13\\+ 86\\+ P")));
  // Both values share their byte with other bits: 0x86 is 0x80 plus alpha 6, and 0x53 is 0x40 plus
  // 0x13, which is beta 19.
  EXPECT_TRUE(std::regex_search(run.trace, std::regex("S d0\\+ 14\\+ 53\\+ P")));
  EXPECT_TRUE(screen::text_at(run.shot("sr.png"), kValueX, info_y(2), "27.5000", 15, 1));
}

}  // namespace
