// The built program against hostile input and failing outputs: one line and
// a status for every refusal, no hang, no crash, no file left half made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/screen/png.h"
#include "support/run_binary.h"

namespace {

constexpr int kTimeout = 30;  // seconds; every run here takes well under one

// One line, short, nothing a terminal would act on.
::testing::AssertionResult one_short_line(const std::string& err) {
  // An empty message fails here too, as it has no newline. With one newline in total and one at
  // the end, none can stand in the middle.
  if (std::count(err.begin(), err.end(), '\n') != 1 || !err.ends_with('\n'))
    return ::testing::AssertionFailure() << "not one line: " << err.substr(0, 300);
  if (err.size() > 300) return ::testing::AssertionFailure() << err.size() << " characters: " << err.substr(0, 300);
  // The loop leaves out the closing newline. Bytes from 0x80 up are caught whether char is signed
  // or not: as negative numbers they are below 0x20, otherwise they are above 0x7E.
  for (std::size_t i = 0; i + 1 < err.size(); ++i)
    if (err[i] < 0x20 || err[i] > 0x7E) return ::testing::AssertionFailure() << "raw byte at " << i << ": " << err;
  return ::testing::AssertionSuccess();
}

struct Refusal {
  // Also used as the test's name in the table, so it must be unique there and made of letters and
  // digits.
  const char* name;
  std::string arg;
  const char* named;  // what the message must name
};

// GoogleTest finds this by the type of its argument and prints the short name, not the members,
// one of which can be 100000 characters long.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ValuesThatDoNotFit : public ::testing::TestWithParam<Refusal> {};

TEST_P(ValuesThatDoNotFit, OneShortLineAndStatusTwo) {
  TempDir dir;
  // The value under test goes with a plain --scan, so it is the only thing in the call to refuse.
  const auto r = run_dmt31k({"--scan", GetParam().arg}, dir.path, kTimeout);
  EXPECT_EQ(r.status, 2) << r.err.substr(0, 300);
  EXPECT_TRUE(one_short_line(r.err));
  EXPECT_NE(r.err.find(GetParam().named), std::string::npos) << r.err.substr(0, 300);
  EXPECT_EQ(r.out, "");
}

// The tail is the escape sequence that clears a terminal. It shows whether a message repeats raw
// input, and the length whether it is cut.
const std::string kLong = std::string(100000, 'x') + "\x1b[2J";

// The last argument builds the test names from the table, for example
// Table/ValuesThatDoNotFit.OneShortLineAndStatusTwo/HugePortNumber.
INSTANTIATE_TEST_SUITE_P(
    Table, ValuesThatDoNotFit,
    ::testing::Values(Refusal{"HugePortNumber", "--port=/dev/parport99999999999", "--port"},
                      Refusal{"PortNumberWithSign", "--port=/dev/parport-1", "--port"},
                      Refusal{"PortWithoutNumber", "--port=/dev/parportx", "--port"},
                      Refusal{"SeedBeyond32Bits", "--sim-seed=99999999999999999999999", "--sim-seed"},
                      Refusal{"LongRawUnknownOption", "--bogus" + kLong, "--bogus"},
                      Refusal{"LongRawScale", "--scale=" + kLong, "--scale"},
                      Refusal{"LongRawCarrier", "--sim-carriers=1:2:3/4:" + kLong, "carrier 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyScripts, OnlyRegularFilesOfAtMost16MiB) {
  TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer comes, and none comes here, so a
  // program that just opened it would hang.
  ASSERT_EQ(::mkfifo(dir.file("fifo.keys").c_str(), 0600), 0);
  // One byte over the limit, as a file with a hole: nothing to write, so a
  // disk that other runs fill cannot cut it short.
  std::ofstream(dir.file("big.keys")).close();
  // That is 16777217 bytes. The file must exist before this call, because truncate changes a
  // file's size but does not create one.
  ASSERT_EQ(::truncate(dir.file("big.keys").c_str(), (16 << 20) + 1), 0);
  struct Case {
    const char* path;
    const char* why;
  } cases[] = {{"/dev/zero", "not a regular file"},
               {"fifo.keys", "not a regular file"},
               {".", "Is a directory"},
               {"big.keys", "larger than 16 MiB"}};
  for (const auto& c : cases) {
    const auto r = run_dmt31k({"--headless", std::string("--keys=") + c.path}, dir.path, kTimeout);
    EXPECT_EQ(r.status, 2) << c.path;
    EXPECT_TRUE(one_short_line(r.err)) << c.path;
    // The whole text is compared, so the path must come first, as given on the command line, with
    // the reason last.
    EXPECT_EQ(r.err, std::string(c.path) + ": cannot read the key script: " + c.why + "\n");
  }
}

TEST(KeyScripts, AHugeBadLineIsQuotedShortAndPrintable) {
  TempDir dir;
  // The first line is a valid command, so the number 2 in the message shows that lines are counted
  // from 1 and that the bad one is named.
  std::ofstream(dir.file("bad.keys")) << "wait 10\nkey " << kLong << "\n";
  const auto r = run_dmt31k({"--headless", "--keys=bad.keys"}, dir.path, kTimeout);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(one_short_line(r.err));
  // The quote stops after 80 characters and marks the cut with dots. The escape sequence sits
  // behind 100000 x's, so it lies far beyond the cut.
  EXPECT_EQ(r.err.rfind("bad.keys:2: unknown key '" + std::string(80, 'x') + "...'", 0), 0u) << r.err.substr(0, 300);
}

// A set-up that names something other than a file as its channel map used to
// hang every start from then on (last.cnf is deleted only after a good read).
TEST(SetUp, AChannelMapThatIsNoFileCountsAsUnreadable) {
  // Three ways to be no file: a device that never ends, a FIFO without a writer and a folder. Each
  // gets its own directory, so last.cnf is fresh each time.
  for (const char* map : {"/dev/zero", "fifo.map", "folder.map"}) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo.map").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.map"));
    std::ofstream(dir.file("last.cnf")) << "#SYMBOL_RATE\t27500000\n#CH_TAB_FILE\t" << map << "\n";
    std::ofstream(dir.file("q.keys")) << "wait 3000\nkey Enter\nwait 500\nquit\n";
    const auto r = run_dmt31k({"--headless", "--keys=q.keys"}, dir.path, kTimeout);
    // Status 0 means the unreadable map did not stop the program: it started, ran the script and
    // quit normally.
    EXPECT_EQ(r.status, 0) << map << ": " << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("last.cnf"))) << map << ": kept, the script ended without the question";
  }
}

// A hand-written start-up file with no register lines: the registers keep
// their defaults, so the first bulk write sends them and not zeros.
TEST(SetUp, RegistersAStartUpFileDoesNotGiveKeepTheirDefaults) {
  TempDir dir;
  std::ofstream(dir.file("default.cnf")) << "#SYMBOL_RATE\t27500000\n";
  std::ofstream(dir.file("q.keys")) << "wait 3000\nkey Enter\nwait 500\nquit\n";
  // The trace records the bus traffic, which is where the values really sent can be seen.
  const auto r = run_dmt31k({"--headless", "--keys=q.keys", "--trace=t.txt"}, dir.path, kTimeout);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string trace = slurp(dir.file("t.txt"));
  std::smatch first;
  // The pattern is a start, the address d0, sub-address 01, then 26 acknowledged bytes and a stop:
  // registers 0x01 to 0x1A in one transfer. The search returns the first such write in the trace.
  ASSERT_TRUE(std::regex_search(trace, first, std::regex("S d0\\+ 01\\+ (([0-9a-f]{2}\\+ ){26})P"))) << trace;
  // RCR MCR ACR F22FR: 17 31 2a 8e; the rest of the first range as the defaults give it.
  EXPECT_EQ(first[1].str().substr(0, 12), "17+ 31+ 2a+ ") << first[0];
  // Each byte takes 4 characters, such as "17+ ", and the first is register 0x01. Register 0x0C
  // thus starts at 4 * 11 = 44, and 12 characters cover 0x0C to 0x0E.
  EXPECT_EQ(first[1].str().substr(4 * (0x0C - 1), 12), "51+ 81+ 23+ ") << "IOCFG AGC1C RTC: " << first[0];
}

struct FailedOutput {
  const char* name;
  std::vector<std::string> args;
  // Without the final newline, which the test adds before it compares.
  std::string message;
};

void PrintTo(const FailedOutput& f, std::ostream* os) { *os << f.name; }

class OutputsThatFail : public ::testing::TestWithParam<FailedOutput> {};

TEST_P(OutputsThatFail, OneLineWithTheReasonAndStatusThree) {
  TempDir dir;
  std::ofstream(dir.file("q.keys")) << "wait 3000\nkey Enter\nwait 500\nquit\n";
  // An ordinary file, so that a folder named plain/shots cannot be made under it.
  std::ofstream(dir.file("plain")) << "x";
  const auto r = run_dmt31k(GetParam().args, dir.path, kTimeout);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, GetParam().message + "\n");
}

// /dev/full can be opened but refuses each write, so those cases fail only once data is written
// out. The /proc and shots cases fail earlier, when the file or folder is to be created.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputsThatFail,
    ::testing::Values(
        FailedOutput{"TraceOfADumpToAFullDisk", {"--dump", "--trace=/dev/full"},
                     "dmt31k: cannot write /dev/full: No space left on device"},
        FailedOutput{"VcdOfADumpToAFullDisk", {"--dump", "--vcd=/dev/full"},
                     "dmt31k: cannot write /dev/full: No space left on device"},
        FailedOutput{"TraceOfARunToAFullDisk", {"--headless", "--keys=q.keys", "--trace=/dev/full"},
                     "dmt31k: cannot write /dev/full: No space left on device"},
        FailedOutput{"TraceThatCannotBeCreated", {"--scan", "--trace=/proc/x"},
                     "dmt31k: cannot write /proc/x: No such file or directory"},
        FailedOutput{"ShotsFolderThatCannotBeMade", {"--headless", "--keys=q.keys", "--shots=plain/shots"},
                     "dmt31k: cannot create plain/shots: Not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Outputs, NothingIsCreatedOrTruncatedBeforeEveryOutputCanBe) {
  TempDir dir;
  std::ofstream(dir.file("t.txt")) << "keep";
  // The trace could be opened and the VCD could not. Since the good one comes first, opening them
  // one by one with truncation would already have emptied it.
  auto r = run_dmt31k({"--dump", "--trace=t.txt", "--vcd=no/such/w.vcd"}, dir.path, kTimeout);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "dmt31k: cannot write no/such/w.vcd: No such file or directory\n");
  EXPECT_EQ(slurp(dir.file("t.txt")), "keep");
  // The same call with a trace that does not exist yet: the first run checks that nothing is
  // truncated, this one that nothing is created.
  r = run_dmt31k({"--dump", "--trace=new.txt", "--vcd=no/such/w.vcd"}, dir.path, kTimeout);
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
  EXPECT_EQ(r.out, "") << "nothing ran";
}

TEST(Outputs, TheShotsFolderIsMadeWithItsParents) {
  TempDir dir;
  // The script has no quit; it runs out after the shot, and that must end the run with status 0
  // too.
  std::ofstream(dir.file("s.keys")) << "wait 1600\nshot a.png\n";
  const auto r = run_dmt31k({"--headless", "--keys=s.keys", "--shots=out/deep/shots"}, dir.path, kTimeout);
  EXPECT_EQ(r.status, 0) << r.err;
  platform::IndexedImage image;
  std::string error;
  // Loading the picture asks for more than its existence: it must be a PNG that can be read back.
  EXPECT_TRUE(platform::load_png(dir.file("out/deep/shots/a.png"), &image, &error)) << error;
}

TEST(Outputs, AShotThatCannotBeWrittenFailsTheRunAndLeavesNoFile) {
  TempDir dir;
  std::ofstream(dir.file("s.keys")) << "wait 1600\nshot a.png\nshot b.png\n";
  // The folder takes the name of the first shot only, so the second can still be written and shows
  // whether the run continues.
  std::filesystem::create_directories(dir.file("shots/a.png"));  // a folder where the shot would go
  const auto r = run_dmt31k({"--headless", "--keys=s.keys", "--shots=shots"}, dir.path, kTimeout);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "dmt31k: s.keys:2: cannot write shots/a.png: Is a directory\n");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("shots"))) left.push_back(e.path().filename());
  // A directory is listed in no particular order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.png", "b.png"})) << "the run went on; no temporary file left";
}

TEST(Outputs, AShotNamedOutsideTheShotsFolderIsAScriptError) {
  TempDir dir;
  std::ofstream(dir.file("s.keys")) << "wait 1600\nshot ok.png\nshot ../escape.png\n";
  const auto r = run_dmt31k({"--headless", "--keys=s.keys", "--shots=shots"}, dir.path, kTimeout);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "s.keys:3: a shot is a file name inside the shots folder, without / or ..\n");
  // Taken literally, shots/../escape.png would land here, directly in the test's directory.
  EXPECT_FALSE(std::filesystem::exists(dir.file("escape.png")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("shots"))) << "nothing ran";
}

TEST(Outputs, TheVcdEndsWithAStampAfterItsLastChange) {
  TempDir dir;
  const auto r = run_dmt31k({"--dump", "--vcd=w.vcd"}, dir.path, kTimeout);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream vcd(slurp(dir.file("w.vcd")));
  // The stamp of the last change, then the closing one with nothing after it.
  std::vector<std::string> lines;
  for (std::string line; std::getline(vcd, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  const std::string& closing = lines.back();
  ASSERT_EQ(closing[0], '#') << closing;
  // The search runs backwards and starts one line before the closing stamp, so it finds the stamp
  // of the last change.
  auto stamp = std::find_if(lines.rbegin() + 1, lines.rend(), [](const std::string& l) { return l[0] == '#'; });
  ASSERT_NE(stamp, lines.rend());
  // If the two stamps were neighbours, the earlier one would have no change under it.
  EXPECT_NE(stamp, lines.rbegin() + 1) << "a change stands between the two stamps";
  // Strictly later, so that the last change lasts for some time before the recording ends.
  EXPECT_GT(std::stoull(closing.substr(1)), std::stoull(stamp->substr(1)));
}

}  // namespace
