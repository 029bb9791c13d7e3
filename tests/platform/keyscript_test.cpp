/*
 * Checks key scripts, first as text and then as running programs. The parse tests turn script
 * lines into commands, or into an error that starts with the file and line. The run tests start a
 * script as a source of keys on the virtual clock: waits move the due time of the next command,
 * and keyboard polls, blocking reads and wait_ms carry out what is due. Shots are written to a
 * scratch folder, and sim commands go to a handler that records their text and time. A script that
 * reaches its end ends the process, so those tests run in a child process.
 */
#include "platform/screen/keyscript.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/clock.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/png.h"
#include "platform/runtime/run.h"
#include "support/screen.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::ScriptCommand;
using Kind = ScriptCommand::Kind;
using std::string_literals::operator""s;

// Accepts the simulated module's commands the way a validator would: a
// known subject and a known state.
bool valid_sim(const std::string& what, std::string* error) {
  static const char* known[] = {"demod off", "demod on", "carrier off", "carrier on", "inport 0", "inport 1"};
  for (const char* k : known)
    if (what == k) return true;
  *error = "unknown sim command '" + what + "'";
  return false;
}

std::vector<ScriptCommand> parse_ok(const std::string& text) {
  // The validator is global and parse_error may have replaced it, so it is installed again before
  // each parse.
  platform::set_sim_validator(valid_sim);
  std::vector<ScriptCommand> out;
  std::string error;
  EXPECT_TRUE(platform::parse_key_script(text, "t.keys", &out, &error)) << error;
  return out;
}

// An empty SimCommand stands for a run without the simulated module. EXPECT_FALSE prints the
// script when a bad line is accepted.
std::string parse_error(const std::string& text, bool with_validator = true) {
  platform::set_sim_validator(with_validator ? platform::SimCommand(valid_sim) : platform::SimCommand());
  std::vector<ScriptCommand> out;
  std::string error;
  EXPECT_FALSE(platform::parse_key_script(text, "t.keys", &out, &error)) << text;
  return error;
}

// All keys of a line become one command. Extended keys give a zero byte and a scan code, hence the
// s suffix on those literals. Key names ignore case, while single characters keep theirs. `type`
// takes everything after one space as it stands, including further spaces, a trailing space and
// '#'.
TEST(KeyScriptParse, KeyNamesGiveTheKeyboardBytes) {
  struct Case {
    const char* line;
    std::string bytes;
  } cases[] = {
      {"key Enter Esc Space Backspace Tab", "\r\x1b \b\t"},
      {"key Up Down Left Right", "\0H\0P\0K\0M"s},
      {"key Home End PgUp PgDn Ins Del", "\0G\0O\0I\0Q\0R\0S"s},
      {"key F1 F10 F11 F12", "\0;\0D\0\x85\0\x86"s},
      {"key a Z 7 ~ .", "aZ7~."},
      {"key enter ESC pgdn", "\r\x1b\0Q"s},
      {"type hello, world ", "hello, world "},
      {"type # is typed", "# is typed"},
      {"type  two spaces", " two spaces"},
  };
  for (const auto& c : cases) {
    const auto cmds = parse_ok(c.line);
    // ASSERT, since the lines below index cmds[0].
    ASSERT_EQ(cmds.size(), 1u) << c.line;
    EXPECT_EQ(cmds[0].kind, Kind::Keys) << c.line;
    EXPECT_EQ(cmds[0].bytes, c.bytes) << c.line;
  }
}

TEST(KeyScriptParse, EveryCommandWithCommentsBlankLinesAndLineEnds) {
  const auto cmds = parse_ok(
      "# a script\n"
      "\n"
      "   wait 250   # settle\r\n"
      "key Right\n"
      "shot menu.png\n"
      "sim carrier off\n"
      "\t\n"
      "quit\n");
  ASSERT_EQ(cmds.size(), 5u);
  EXPECT_EQ(cmds[0].kind, Kind::Wait);
  EXPECT_EQ(cmds[0].wait_ms, 250u);
  EXPECT_EQ(cmds[0].line, 3);
  EXPECT_EQ(cmds[1].kind, Kind::Keys);
  EXPECT_EQ(cmds[2].kind, Kind::Shot);
  EXPECT_EQ(cmds[2].arg, "menu.png");
  EXPECT_EQ(cmds[3].kind, Kind::Sim);
  EXPECT_EQ(cmds[3].arg, "carrier off");
  EXPECT_EQ(cmds[4].kind, Kind::Quit);
  EXPECT_EQ(cmds[4].line, 8);
}

TEST(KeyScriptParse, BadLineIsReportedWithItsFileAndLineNumber) {
  // The click cases use 640 and 480, the first values outside the screen. The long wait, 999999999
  // ms, is about eleven and a half days.
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"jump 5", "t.keys:1: unknown command 'jump'"},
      {"# ok\n\nwait", "t.keys:3: wait needs one time"},
      {"wait -5", "t.keys:1: wait needs one time"},
      {"wait 1.5", "t.keys:1: wait needs one time"},
      {"wait 5 6", "t.keys:1: wait needs one time"},
      {"wait 999999999", "t.keys:1: wait longer than a day"},
      {"key", "t.keys:1: key needs at least one key name"},
      {"key Enter\nkey Return", "t.keys:2: unknown key 'Return'"},
      {"key F13", "t.keys:1: unknown key 'F13'"},
      {"type", "t.keys:1: type needs the text"},
      {"type caf\xc3\xa9", "t.keys:1: type: only printable ASCII"},
      {"shot", "t.keys:1: shot needs one file name ending in .png"},
      {"shot a.jpg", "t.keys:1: shot needs one file name ending in .png"},
      {"shot a b.png", "t.keys:1: shot needs one file name ending in .png"},
      {"shot ../a.png", "t.keys:1: a shot is a file name inside the shots folder, without / or .."},
      {"shot sub/a.png", "t.keys:1: a shot is a file name inside the shots folder, without / or .."},
      {"shot /tmp/a.png", "t.keys:1: a shot is a file name inside the shots folder, without / or .."},
      {"shot a..png", "t.keys:1: a shot is a file name inside the shots folder, without / or .."},
      {"sim", "t.keys:1: sim needs what to change"},
      {"key a\nsim carrier maybe", "t.keys:2: unknown sim command 'carrier maybe'"},
      {"quit now", "t.keys:1: quit takes nothing"},
      {"click 70", "t.keys:1: click needs a screen position X Y"},
      {"click 640 10", "t.keys:1: click needs a screen position X Y"},
      {"click 10 480", "t.keys:1: click needs a screen position X Y"},
      {"click -1 5", "t.keys:1: click needs a screen position X Y"},
      {"click 1 2 3", "t.keys:1: click needs a screen position X Y"},
  };
  for (const auto& c : cases) {
    const std::string error = parse_error(c.text);
    // rfind with position 0 matches only at the start, so this is a prefix test and the message
    // may go on after the quoted part.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "script: " << c.text << "\nerror: " << error;
  }
}

TEST(KeyScriptParse, SimLinesNeedTheSimulatedModule) {
  // The line itself is well formed; it is refused only because no validator is set.
  EXPECT_EQ(parse_error("sim carrier off", false).rfind("t.keys:1: sim needs the simulated module", 0), 0u);
}

// Runs scripts against a fresh virtual clock, an open screen and a recording sim handler. Tests
// call start() and then move time with advance_to, wait_ms or a blocking key_read.
class KeyScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_clock(platform::ClockKind::Virtual);
    // A folder of its own (not one named by the process id: a run cut short
    // leaves its folder, and a later process with the same id found its files).
    scratch_ = std::make_unique<TempDir>();
    dir_ = scratch_->path;
    platform::set_shots_dir(dir_.string());
    platform::set_sim_validator(valid_sim);
    // The list is static and outlives each test, so the records of the previous one are dropped
    // here.
    sims().clear();
    platform::set_sim_handler([](const std::string& what, std::string*) {
      sims().push_back({what, platform::now_us()});
      return true;
    });
    // Opens the drawing surface, so that shots have a screen to save.
    initgraph(nullptr, nullptr, nullptr);
  }
  void TearDown() override { scratch_.reset(); }

  // Parsing happens first and installs valid_sim, so scripts started here may contain sim lines.
  static void start(const std::string& text) { platform::start_key_script(parse_ok(text), "t.keys"); }

  struct Sim {
    std::string what;
    uint64_t at_us;
    // Lets EXPECT_EQ compare whole vectors of records, text and time together.
    bool operator==(const Sim&) const = default;
  };
  // A static function, so that the sim handler can reach the list without capturing the fixture.
  static std::vector<Sim>& sims() {
    static std::vector<Sim> s;
    return s;
  }
  bool shot_exists(const char* name) const { return fs::exists(dir_ / name); }

  std::unique_ptr<TempDir> scratch_;
  fs::path dir_;
};

TEST_F(KeyScriptRun, KeyIsOfferedWhenItsWaitHasPassed) {
  // 'a' is due at 100 ms but read at 120 ms, so 'b' is due at 120 + 50 = 170 ms and not at 150 ms.
  // The checks one microsecond before each due time pin the exact moment.
  start("wait 100\nkey a\nwait 50\nkey b\n");
  EXPECT_EQ(platform::key_pending(), 0);
  platform::advance_to(99'999);
  EXPECT_EQ(platform::key_pending(), 0);
  platform::advance_to(100'000);
  EXPECT_NE(platform::key_pending(), 0);
  // The wait before b counts from the moment a was read.
  platform::advance_to(120'000);
  EXPECT_EQ(platform::key_read(), 'a');
  platform::advance_to(169'999);
  EXPECT_EQ(platform::key_pending(), 0);
  platform::advance_to(170'000);
  EXPECT_NE(platform::key_pending(), 0);
}

TEST_F(KeyScriptRun, BlockingReadMovesTheVirtualClockToTheNextDueKey) {
  start("wait 300\ntype hi\nwait 20\nkey Up\n");
  EXPECT_EQ(platform::key_read(), 'h');
  EXPECT_EQ(platform::now_us(), 300'000u);
  // Both letters come from one `type` line, so the clock stays at 300 ms until the wait before Up,
  // which starts once 'i' is read.
  EXPECT_EQ(platform::key_read(), 'i');
  EXPECT_EQ(platform::key_read(), 0);
  EXPECT_EQ(platform::now_us(), 320'000u);
  EXPECT_EQ(platform::key_read(), 72);
}

TEST_F(KeyScriptRun, NextCommandWaitsUntilEveryKeyOfTheLineIsRead) {
  start("key a b\nsim demod off\nkey c\n");
  EXPECT_EQ(platform::key_read(), 'a');
  // This poll finds 'b' still unread, so the sim line after it must not have run yet.
  EXPECT_NE(platform::key_pending(), 0);
  EXPECT_TRUE(sims().empty());
  EXPECT_EQ(platform::key_read(), 'b');
  EXPECT_NE(platform::key_pending(), 0);  // c follows the sim line at once
  // Time 0 shows that the sim line ran without moving the clock.
  EXPECT_EQ(sims(), (std::vector<Sim>{{"demod off", 0}}));
}

TEST_F(KeyScriptRun, ShotAndSimRunInsideAWaitEachAtItsTime) {
  start("wait 100\nsim carrier off\nwait 50\nshot during.png\nwait 30\nsim inport 1\nkey x\n");
  // The waits add up to 100, 150 and 180 ms, all inside this one call. 'x' is offered at 180 ms
  // and stays unread, which keeps the script from reaching its end.
  platform::wait_ms(1000);
  EXPECT_EQ(platform::now_us(), 1'000'000u);
  EXPECT_EQ(sims(), (std::vector<Sim>{{"carrier off", 100'000}, {"inport 1", 180'000}}));
  EXPECT_TRUE(shot_exists("during.png"));
  EXPECT_NE(platform::key_pending(), 0);
}

TEST_F(KeyScriptRun, WaitThatEndsBeforeTheDueTimeRunsNothing) {
  // The script goes on after the sim line: at its end the run would end,
  // before the checks below.
  start("wait 100\nsim demod off\nwait 1000\n");
  // 99 ms stops just short of the due time; the single millisecond after it reaches 100 ms
  // exactly, and that is enough.
  platform::wait_ms(99);
  EXPECT_TRUE(sims().empty());
  platform::wait_ms(1);
  EXPECT_EQ(sims(), (std::vector<Sim>{{"demod off", 100'000}}));
}

TEST_F(KeyScriptRun, ShotDueAtAKeyboardPollShowsTheScreenThen) {
  start("wait 5\nshot poll.png\nkey q\n");
  setfillstyle(1, 4);
  bar(0, 0, 639, 479);
  setcolor(15);
  outtextxy(100, 100, "before the shot");
  platform::advance_to(5'000);  // time spent elsewhere, as bus traffic spends it
  // Moving the clock alone does not run the script: the shot has been due since 5 ms but is taken
  // only by the key_pending call below.
  EXPECT_FALSE(shot_exists("poll.png"));
  EXPECT_NE(platform::key_pending(), 0);
  // The screen is wiped after the poll, so the file can match only if it was written during the
  // poll.
  setfillstyle(1, 0);
  bar(0, 0, 639, 479);

  platform::IndexedImage image;
  std::string error;
  ASSERT_TRUE(platform::load_png((dir_ / "poll.png").string(), &image, &error)) << error;
  EXPECT_TRUE(screen::text_at(image, 100, 100, "before the shot", 15, 4));
  EXPECT_TRUE(screen::rect_is(image, 0, 0, 639, 99, 4));
}

TEST_F(KeyScriptRun, RunEndsAtTheNextPollAfterTheLastKeyIsRead) {
  start("key q\n");
  // Reports the time at which the run ends. The text goes to stderr because that is what
  // EXPECT_EXIT matches.
  platform::at_end_of_run([] { std::fprintf(stderr, "[ended at %llu]", (unsigned long long)platform::now_us()); });
  // 'q' is read at 7000 and the script has nothing left, yet the run goes on until the poll at
  // 9000. Had that poll returned, "[still running]" would break the match and the exit code would
  // be 3.
  EXPECT_EXIT(
      {
        platform::advance_to(7'000);
        const int k = platform::key_read();
        std::fprintf(stderr, "[read %c]", k);
        platform::advance_to(9'000);
        platform::key_pending();
        std::fprintf(stderr, "[still running]");
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "\\[read q\\]\\[ended at 9000\\]$");
}

TEST_F(KeyScriptRun, TrailingWaitDelaysTheEnd) {
  start("key q\nwait 500\n");
  platform::at_end_of_run([] { std::fprintf(stderr, "[ended at %llu]", (unsigned long long)platform::now_us()); });
  // 'q' is read at time 0, so the last wait ends at 500 ms. The first wait_ms stops at 499 ms with
  // the process alive; the second would reach 599 ms but is cut off at 500.
  EXPECT_EXIT(
      {
        platform::key_read();
        platform::wait_ms(499);
        std::fprintf(stderr, "[alive]");
        platform::wait_ms(100);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "\\[alive\\]\\[ended at 500000\\]$");
}

TEST_F(KeyScriptRun, QuitEndsTheRunAtOnce) {
  start("wait 10\nquit\nkey a\n");
  EXPECT_EXIT(
      {
        platform::key_read();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(KeyScriptRun, RealClockReadSleepsUntilTheKeyIsDue) {
  platform::reset_clock(platform::ClockKind::Real);
  start("wait 20\nkey z\n");
  // The real clock cannot be jumped, so this read waits in earnest. Only the byte is checked, as
  // elapsed time would vary from machine to machine.
  EXPECT_EQ(platform::key_read(), 'z');
}

TEST_F(KeyScriptRun, LoadReportsUnreadableFilesAndBadLines) {
  std::string error;
  const std::string missing = (dir_ / "absent.keys").string();
  EXPECT_FALSE(platform::load_key_script(missing, &error));
  EXPECT_EQ(error.rfind(missing + ": cannot read", 0), 0u) << error;

  const std::string bad = (dir_ / "bad.keys").string();
  std::ofstream(bad) << "key Enter\n# fine\nkey Enterr\n";
  EXPECT_FALSE(platform::load_key_script(bad, &error));
  EXPECT_EQ(error.rfind(bad + ":3: unknown key 'Enterr'", 0), 0u) << error;

  const std::string good = (dir_ / "good.keys").string();
  std::ofstream(good) << "type ok\n";
  ASSERT_TRUE(platform::load_key_script(good, &error)) << error;
  // No start() call comes before this read: loading a good script also starts it.
  EXPECT_EQ(platform::key_read(), 'o');
}

TEST(KeyScriptParse, MessagesQuoteAShortPrintablePartOfTheToken) {
  // A token far longer than a message should carry, with control bytes at its end. `cut` is what
  // may be quoted of it: the first 80 characters and "...".
  const std::string raw = std::string(100000, 'x') + "\x1b[2J\x07";
  const std::string cut = std::string(80, 'x') + "...";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"key " + raw, "t.keys:1: unknown key '" + cut + "'"},
      {raw + " 5", "t.keys:1: unknown command '" + cut + "'"},
      {"sim " + raw, "t.keys:1: bad sim command '" + cut + "'"},
      {"key \x1b[31mred", "t.keys:1: unknown key '?[31mred'"},
  };
  // A validator that gives no reason: the script reader quotes the line itself.
  platform::set_sim_validator([](const std::string&, std::string*) { return false; });
  // In the last case the token is short enough to be quoted whole, and only its escape byte is
  // replaced by '?'.
  for (const auto& c : cases) {
    std::string error;
    // No command list is passed, since each of these scripts is meant to fail.
    ASSERT_FALSE(platform::parse_key_script(c.text, "t.keys", nullptr, &error));
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error.substr(0, 200);
    EXPECT_LT(error.size(), 300u);
  }
}

TEST_F(KeyScriptRun, LoadTakesRegularFilesOfAtMost16MiB) {
  const std::string fifo = (dir_ / "fifo.keys").string();
  // Opening a FIFO for reading normally blocks until a writer appears, so the loader has to refuse
  // it by its type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (dir_ / "big.keys").string();
  {
    std::string text;
    // 1023 characters and a newline make 1024 bytes, and 16 * 1024 such lines make 16 MiB.
    const std::string line = std::string(1023, '#') + '\n';
    for (int i = 0; i < 16 * 1024; ++i) text += line;  // exactly 16 MiB of comments
    std::ofstream out(big, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    ASSERT_TRUE(out.flush()) << "cannot write the 16 MiB script (disk full?)";
  }
  std::string error;
  ASSERT_TRUE(platform::load_key_script(big, &error)) << error;
  // The limit itself is allowed, as the load above shows; this one extra byte puts the same file
  // over it.
  ASSERT_TRUE(std::ofstream(big, std::ios::app) << "#" << std::flush);
  ASSERT_EQ(fs::file_size(big), (16u << 20) + 1);
  struct Case {
    std::string path;
    std::string why;
  } cases[] = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {dir_.string(), "Is a directory"},
      {big, "larger than 16 MiB"},
  };
  alarm(30);  // a read that never ends fails the test instead of stalling the suite
  for (const auto& c : cases) {
    EXPECT_FALSE(platform::load_key_script(c.path, &error)) << c.path;
    // Unlike the parse tests, this compares the whole message, so nothing may follow the reason.
    EXPECT_EQ(error, c.path + ": cannot read the key script: " + c.why);
  }
  // Cancels the alarm, which would otherwise kill the process during a later test.
  alarm(0);
}

}  // namespace
