// Runs stopped by SIGINT, SIGTERM or SIGHUP, the progress line on a terminal, -h and
// the scan behind the repeater, as a user at a shell meets them.
#include <gtest/gtest.h>


#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"
#include "support/terminal_run.h"

namespace {

std::size_t line_count(const std::string& path) {
  const std::string text = slurp(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Starts the program in dir, waits until `watched` (a file in dir) holds at
// least `lines` lines, sends sig and collects the run. A run that does not end within 20 s of the signal is killed and
// reads as status -1.
RunResult run_and_stop(const TempDir& dir, const std::vector<std::string>& args, const std::string& watched,
                       std::size_t lines, int sig) {
  const std::string out_path = dir.file(".stdout"), err_path = dir.file(".stderr");
  RunResult r;
  {
    RunningProgram run(DMT_BINARY, args, dir.path, out_path, err_path);
    if (!run.started()) return r;
    // A run that ended before the signal fails the test on its status.
    for (int waited_ms = 0; waited_ms < 60000 && !run.ended(); waited_ms += 10) {
      if (line_count(dir.file(watched)) >= lines) break;
      usleep(10000);
    }
    run.stop(sig, 20);
    r.status = run.status();
  }
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  return r;
}

struct Stop {
  int sig;
  int status;
  const char* name;
};

class Interrupted : public ::testing::TestWithParam<Stop> {};

// The real clock, so that the run lasts long enough to be stopped midway.
TEST_P(Interrupted, SweepKeepsWholeRowsAndEndsWithTheShellsStatus) {
  TempDir dir;
  const auto r = run_and_stop(dir, {"i0", "--sweep", "--png=s.png"}, ".stdout", 20, GetParam().sig);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_EQ(r.err, std::string("dmt31k: stopped by ") + GetParam().name + "\n");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n') << "the last row is whole";
  const auto rows = lines_of(r.out);
  EXPECT_GE(rows.size(), 20u);
  EXPECT_LT(rows.size(), 602u) << "stopped before the end of the band";
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_TRUE(std::regex_match(rows[i], std::regex(R"(\d+\.\d{3},-?\d+,\d+,\d+\.\d+,[01])"))) << rows[i];
  EXPECT_GT(line_count(dir.file("s.png")), 0u) << "the picture of what was swept";
}

// A day of the virtual clock (minutes of real time): stopped as soon as the
// log shows it measuring.
TEST_P(Interrupted, MeasurementPrintsThePassesMeasuredAndClosesTheLog) {
  TempDir dir;
  const auto r =
      run_and_stop(dir, {"i0", "--measure=86400", "--clock=virtual", "--log=m.csv"}, "m.csv", 3, GetParam().sig);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(\{"locked": true, .*"passes": [1-9]\d*, .*, "interrupted": true\}\n)")))
      << r.out;
  const std::string log = slurp(dir.file("m.csv"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n') << "the log ends on a whole row";
}

// The blind scan prints nothing before its sweep ends: a signal during the
// sweep leaves no peak tried, only the header. The sweep's kept rows show it
// under way (its 1201 points take a second or more).
TEST_P(Interrupted, BlindScanStoppedInItsSweepPrintsTheHeaderOnly) {
  TempDir dir;
  const auto r = run_and_stop(dir, {"i0", "--blindscan=950:2150:1", "--sweep-csv=k.csv"}, "k.csv", 3, GetParam().sig);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_EQ(r.out, "mhz,sr_msps,cr,snr_db,locked,lock_ms\n");
}

// The tool ends on either signal as closing the window does: status 0, and
// no set-up kept for the next run. The virtual clock, with an hour of it
// still to run (seconds of real time) when the log's rows show the run is
// monitoring: the signal comes then, not after the real clock's start-up.
TEST_P(Interrupted, AKeyScriptRunEndsAsAClosedWindow) {
  TempDir dir;
  std::ofstream(dir.file("run.keys")) << "wait 1000\nkey Space\nwait 3600000\nquit\n";
  const auto r = run_and_stop(dir, {"i0", "--headless", "--keys=run.keys", "--clock=virtual", "--log=l.csv"}, "l.csv", 3,
                              GetParam().sig);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(access(dir.file("last.cnf").c_str(), F_OK), -1);
  const std::string log = slurp(dir.file("l.csv"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(Stop{SIGINT, 130, "SIGINT"}, Stop{SIGTERM, 143, "SIGTERM"},
                                           Stop{SIGHUP, 129, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the program with its stderr on a pseudo-terminal (stdout to a file):
// what the terminal showed, and the wall time the run took.
TerminalRun on_terminal(const TempDir& dir, const std::vector<std::string>& args) {
  OnTerminal how;
  how.stdout_path = dir.file(".stdout");
  how.quiet_s = 30;
  return run_on_terminal(DMT_BINARY, args, dir.path, how);
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Work {
  std::vector<std::string> args;
  const char* shows;  // a progress text this work must show
};

class ProgressLine : public ::testing::TestWithParam<Work> {};

TEST_P(ProgressLine, ShownOnATerminalAtMostTenTimesASecondAndWipedAtTheEnd) {
  TempDir dir;
  const auto t = on_terminal(dir, GetParam().args);
  EXPECT_EQ(t.status, 0) << t.terminal;
  EXPECT_NE(t.terminal.find(GetParam().shows), std::string::npos) << t.terminal;
  const std::size_t updates = count_of(t.terminal, "\x1b[K") - 1;  // the last one wipes the line
  EXPECT_GE(updates, 1u);
  EXPECT_LE(static_cast<double>(updates), 1 + 10 * t.seconds) << updates << " updates in " << t.seconds << " s";
  EXPECT_TRUE(t.terminal.ends_with("\r\x1b[K")) << "the line is wiped before the program ends";
  EXPECT_EQ(t.terminal.find('\n'), std::string::npos) << "one line, rewritten in place";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ProgressLine,
    ::testing::Values(Work{{"i0", "--sweep=1400:1500:1"}, "\rsweep 1400.000 MHz, 0%"},
                      Work{{"i0", "--blindscan"}, " of 4"},
                      Work{{"i0", "--measure=1"}, "measuring "}, Work{{"--scan"}, "calibrating the bus clock"},
                      Work{{"i0", "--sr-range=20:30:2"}, "\rsr range: rate 1 of 6, 20.000 MS/s"},
                      Work{{"i0", "--ber-curve=6:7:1", "--freq=1500.3"}, " point 1 of 2"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(ProgressLine, QuietOrNotATerminalShowsNothing) {
  TempDir dir;
  const auto t = on_terminal(dir, {"i0", "--quiet", "--sweep=1400:1600:1"});
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.terminal, "");
  EXPECT_EQ(lines_of(t.out).size(), 202u);
  const auto r = run_dmt31k({"i0", "--sweep=1400:1600:1"}, dir.path);
  EXPECT_EQ(r.err, "") << "stderr a file: no progress";
}

TEST(Help, DashHPrintsTheGuideAsHelpDoes) {
  TempDir dir;
  const auto help = run_dmt31k({"--help"}, dir.path);
  const auto h = run_dmt31k({"-h"}, dir.path);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.out, help.out);
  EXPECT_NE(h.out.find("start-Up arguments guide"), std::string::npos);
  EXPECT_NE(h.out.find("--quiet"), std::string::npos);
}

}  // namespace

namespace {

// Runs the program with stdout into a pipe whose reader takes `lines` lines
// (0: none) and then closes its end, as `| head -2` or `| true` do.
RunResult run_into_closed_pipe(const TempDir& dir, const std::vector<std::string>& args, std::size_t lines) {
  RunResult r;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return r;  // the program's stdout a copy of p[1], neither end else
  const std::string err_path = dir.file(".stderr");
  // A reader that takes nothing is gone before the run starts: whenever the
  // run first writes, nobody reads.
  if (lines == 0) close(p[0]);
  RunningProgram run(DMT_BINARY, args, dir.path, "", err_path, p[1]);
  close(p[1]);
  if (lines > 0) {
    std::size_t seen = 0;
    char c = 0;
    while (run.started() && seen < lines && read(p[0], &c, 1) == 1) {
      r.out += c;
      if (c == '\n') ++seen;
    }
    close(p[0]);
  }
  if (!run.started()) return r;
  run.wait_end();
  r.status = run.status();
  r.err = slurp(err_path);
  return r;
}

struct ClosedPipe {
  std::vector<std::string> args;
  std::size_t lines;  // read before the pipe is closed
  std::vector<const char*> files;  // written whole all the same
};

class StdoutClosed : public ::testing::TestWithParam<ClosedPipe> {};

// The reader going away must not cost the files: the run ends its work,
// writes every file and ends with 141, as a shell shows a broken pipe.
TEST_P(StdoutClosed, EveryFileIsWrittenAndTheStatusIs141) {
  TempDir dir;
  const auto r = run_into_closed_pipe(dir, GetParam().args, GetParam().lines);
  EXPECT_EQ(r.status, 141) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(r.out).size(), GetParam().lines);
  for (const char* f : GetParam().files) {
    const std::string text = slurp(dir.file(f));
    ASSERT_FALSE(text.empty()) << f;
    if (std::string(f).ends_with(".png")) {
      EXPECT_TRUE(text.ends_with(std::string("IEND\xae\x42\x60\x82", 8))) << f;
    }
  }
  if (GetParam().files.size() > 1) {
    const std::string log = slurp(dir.file("x.csv"));
    EXPECT_EQ(log.back(), '\n');
    EXPECT_GE(lines_of(log).size(), 3u) << "the whole measurement was logged";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StdoutClosed,
    ::testing::Values(ClosedPipe{{"i0", "--measure=3", "--clock=virtual", "--log=x.csv", "--png=x.png"}, 0, {"x.csv", "x.png"}},
                      ClosedPipe{{"i0", "--sweep=1400:1600:1", "--png=s.png"}, 2, {"s.png"}}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
