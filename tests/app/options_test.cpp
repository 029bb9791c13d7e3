/*
 * Holds the command-line parser and its option table to their promised behaviour. The parsing
 * tests hand a list of arguments and a table of rows to one small wrapper, then compare the
 * verdict, the message and the stored options with what is expected. Tables of cases do much of
 * the work, and in them an empty message stands for arguments that must be accepted. Other tests
 * walk the rows themselves and check them against the help text and against what each kind of
 * value needs. One test reads two source files while it runs, so the source tree must still be
 * where the build found it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"

namespace app {
namespace {
// The example row of app/options.h, word for word (the test below holds
// the two to the same text).
const OptionRow kExampleRows[] = {
// example row begins
  {.name = "--settle",
   .takes = Takes::Whole, .lo = 0, .hi = 1000,
   .expected = "expected milliseconds from 0 to 1000",
   .help = "--settle=MS\twith --measure, --sweep: wait after tuning",
   .set = store<&Options::scale>,
   .modes = only(Options::Mode::Measure, Options::Mode::Sweep),
   .outside = "--settle goes with --measure or --sweep"},
// example row ends
};
}  // namespace
}  // namespace app

namespace {

using Mode = app::Options::Mode;

// The outcome of one parse, kept together so that a test can look at all of it. `ok` has no
// initial value and means nothing until parse() has assigned it.
struct Parsed {
  bool ok;
  std::string error;
  app::Options options;
};

// `args` is taken by value because the argv built here points into its strings, which must stay
// alive and unmoved during the call. `rows` is only a view, so a table passed in has to outlive
// the call.
Parsed parse(std::vector<std::string> args, std::span<const app::OptionRow> rows = app::option_rows()) {
  // The program name takes the place of argv[0], so {"--scan"} is parsed with a count of 2. It has
  // to go in before the pointers are collected, since a later insert could move the strings and
  // leave the pointers dangling.
  args.insert(args.begin(), "dmt31k");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  Parsed p;
  // No null pointer follows the last argument, so the count is the only thing that bounds argv.
  p.ok = app::parse_options(rows, static_cast<int>(argv.size()), argv.data(), p.options, p.error);
  return p;
}

// One set of arguments with the whole message it must give. The text is compared in full, so
// rewording a message in the tool means changing it here too.
struct ErrorCase {
  std::vector<std::string> args;
  const char* error;  // "" when the arguments are accepted
};

// A file that cannot be opened gives an empty string and no error, so the caller has to check that
// it got what it came for.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of `text` after the line holding `from` up to the line `to`,
// each without `prefix`.
std::string lines_between(const std::string& text, const std::string& from, const std::string& to, const std::string& prefix) {
  std::istringstream in(text);
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    // The three checks run in this order so that neither marker line ends up in the result: the
    // end is tested before the line is added, and the start is noticed only after. `to` must be
    // the entire line, while `from` may stand anywhere in it.
    if (inside && line == to) return out;
    if (inside) out += (line.starts_with(prefix) ? line.substr(prefix.size()) : line) + "\n";
    if (line.find(from) != std::string::npos) inside = true;
  }
  // Reached when the start was not found or the end never came, an empty text included.
  return "(no end)";
}

TEST(OptionTable, TheHeadersExampleRowIsTheOneCompiledHere) {
  const std::string header = read_text(DMT_SOURCE_DIR "/app/options.h");
  const std::string test = read_text(DMT_SOURCE_DIR "/tests/app/options_test.cpp");
  const std::string example = lines_between(header, "field `scale` stands in for", "//", "//   ");
  // Without this check, two failed extractions would both give "(no end)" and compare equal below.
  ASSERT_NE(example.find(".name = \"--settle\""), std::string::npos) << example;
  // Each side loses its own prefix, five characters in the header and two spaces here, so the
  // deeper indentation of the continued lines stays and is compared too.
  const std::string here = lines_between(test, "// example row begins", "// example row ends", "  ");
  EXPECT_EQ(example, here);
}

// A row added to the table is read, stored where it says and held to its
// modes, with no other code.
TEST(OptionTable, AnAddedRowIsReadStoredAndHeldToItsModes) {
  // A copy, so that the added row exists in this test only and the tool's own table stays as it
  // is.
  std::vector<app::OptionRow> rows(app::option_rows().begin(), app::option_rows().end());
  rows.push_back(app::kExampleRows[0]);
  const Parsed measured = parse({"--measure=1", "--settle=250"}, rows);
  ASSERT_TRUE(measured.ok) << measured.error;
  EXPECT_EQ(measured.options.scale, 250);
  // The option comes before the mode it needs, so the mode can be judged only after all the
  // arguments are read. The value also shows that hexadecimal is taken.
  EXPECT_TRUE(parse({"--settle=0x10", "--sweep"}, rows).ok);
  // These cover no mode, a wrong mode, a value one above the limit of 1000 and a missing value.
  // With --help the same option passes although no fitting mode is given.
  const ErrorCase cases[] = {
      {{"--settle=250"}, "dmt31k: --settle goes with --measure or --sweep"},
      {{"--blindscan", "--settle=1"}, "dmt31k: --settle goes with --measure or --sweep"},
      {{"--measure=1", "--settle=1001"}, "dmt31k: --settle=1001: expected milliseconds from 0 to 1000"},
      {{"--settle"}, "dmt31k: --settle: expected milliseconds from 0 to 1000"},
      {{"--help", "--settle=5"}, ""},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args, rows);
    EXPECT_EQ(p.ok, *c.error == '\0') << c.args[0];
    EXPECT_EQ(p.error, c.error) << c.args[0];
  }
  // The same arguments as the first parse, now with the default table: the row is what made them
  // acceptable.
  EXPECT_FALSE(parse({"--measure=1", "--settle=250"}).ok) << "not in the tool's own table";
}

TEST(OptionTable, EveryRowIsInTheHelp) {
  const std::string help = app::options_table();
  for (const app::OptionRow& row : app::option_rows()) {
    const std::string name(row.name);
    // At the start of a usage, or after another option on the same usage ("--help, --version").
    const std::regex usage("(\n  |, )" + name + "([=\\[ ,])");
    // The character required after the name keeps a longer option from standing in for a shorter
    // one: "--channel-commands=" does not count as "--channel", because a hyphen is not in the
    // set.
    EXPECT_TRUE(std::regex_search(help, usage)) << name;
  }
}

TEST(OptionTable, NamesAreUniqueAndEveryValueKindHasWhatItNeeds) {
  const auto rows = app::option_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const app::OptionRow& row = rows[i];
    EXPECT_TRUE(row.name.starts_with("--")) << row.name;
    EXPECT_NE(row.set, nullptr) << row.name;
    // Starting at i + 1 compares each pair once and never a row with itself.
    for (std::size_t j = i + 1; j < rows.size(); ++j) EXPECT_NE(row.name, rows[j].name);
    if (row.takes == app::Takes::Choice) {
      // Alternatives are separated by '|', so a choice without one would offer a single value.
      EXPECT_NE(std::string(row.choices).find('|'), std::string::npos) << row.name;
    }
    if (row.takes == app::Takes::Whole || row.takes == app::Takes::Decimal) {
      // Strictly less, so a row whose two limits are equal, such as both 0, fails as well.
      EXPECT_LT(row.lo, row.hi) << row.name;
    }
    // The remaining kinds can refuse a value, and `expected` is the text their message ends with.
    if (row.takes != app::Takes::Nothing && row.takes != app::Takes::Own) {
      EXPECT_STRNE(row.expected, "") << row.name;
    }
  }
}

struct ModeCase {
  std::vector<std::string> args;
  Mode mode;
};

TEST(OptionTable, EachModeOptionSetsItsMode) {
  // Giving the same mode twice is accepted, and options such as --log, --clock and --png leave the
  // mode alone.
  const ModeCase cases[] = {
      {{}, Mode::Tool},
      {{"--log=a.csv", "--clock=real"}, Mode::Tool},
      {{"--scan"}, Mode::Scan},
      {{"--scan", "--scan"}, Mode::Scan},
      {{"--dump=0xd2"}, Mode::Dump},
      {{"--measure=1.5", "--measure=2"}, Mode::Measure},
      {{"--sweep"}, Mode::Sweep},
      {{"--blindscan=1000:1100:2"}, Mode::Blindscan},
      {{"--plot=a.csv", "--png=b.png"}, Mode::Plot},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << p.error;
    // The first case has no arguments, and indexing an empty vector would be undefined.
    EXPECT_EQ(p.options.mode, c.mode) << (c.args.empty() ? "(none)" : c.args[0]);
  }
  const Parsed m = parse({"--measure=2.5"});
  EXPECT_EQ(m.options.measure_s, 2.5);
  const Parsed d = parse({"--dump=0xd2"});
  EXPECT_EQ(d.options.dump_addr, 0xD2);
}

// One case or more for each kind of value, at the edges of its range, and
// the checks made once everything is read.
TEST(OptionTable, ValuesAreReadByTheirKind) {
  // Several cases sit just past a limit: 4294967296 is 2^32, one more than 32 bits hold, and
  // 604801 is one second over a week. The point limits follow from the steps: 5:9:0.01 has 400
  // steps and so 401 points, over 200, while 1:50:0.25 has 196 steps and 197 rates. 9:-2.5:0.5
  // runs downwards with a positive step and is accepted. An unknown option is reported ahead of a
  // clash of modes, as --scan, --dump, --bogus shows.
  const ErrorCase cases[] = {
      {{"--headless=1"}, "dmt31k: unknown option --headless=1"},
      {{"--keys="}, "dmt31k: --keys=: expected a key script file"},
      {{"--clock"}, "dmt31k: --clock: expected virtual or real"},
      {{"--clock=virtual|real"}, "dmt31k: --clock=virtual|real: expected virtual or real"},
      {{"--sim-pll=sp5055"}, ""},
      {{"--scale=16"}, ""},
      {{"--scale=0x10"}, ""},
      {{"--scale=17"}, "dmt31k: --scale=17: expected a scale from 1 to 16"},
      {{"--scale=0"}, "dmt31k: --scale=0: expected a scale from 1 to 16"},
      {{"--sim-seed=4294967296"}, "dmt31k: --sim-seed=4294967296: expected a whole number"},
      {{"--measure=604801"}, "dmt31k: --measure=604801: expected seconds from 0.1 to 604800"},
      {{"--measure=0"}, "dmt31k: --measure=0: expected seconds from 0.1 to 604800"},  // no pass at all
      {{"--measure=0.09"}, "dmt31k: --measure=0.09: expected seconds from 0.1 to 604800"},
      {{"--measure=1e-9"}, "dmt31k: --measure=1e-9: expected seconds from 0.1 to 604800"},
      {{"--freq=949", "--measure=1"}, "dmt31k: --freq=949: expected MHz from 950 to 2150"},
      {{"--dump="}, "dmt31k: --dump=: expected an even 8-bit address"},
      {{"--dump=0xd1"}, "dmt31k: --dump=0xd1: expected an even 8-bit address"},
      {{"--dump"}, ""},
      {{"--port"}, "dmt31k: --port: expected sim, ppdev, /dev/parportN, gpio:CHIP:SCL,SDA,RST or i2c:/dev/i2c-N"},
      {{"--port=/dev/parport256"}, "dmt31k: --port=/dev/parport256: expected sim, ppdev, /dev/parportN, gpio:CHIP:SCL,SDA,RST or i2c:/dev/i2c-N"},
      {{"--headless", "--measure=1", "--scan"}, "dmt31k: --scan, --dump, --measure, --sweep, --blindscan, --plot, --threshold, --lock-stats and --capture are separate modes"},
      {{"--blindscan", "--sweep"}, "dmt31k: --scan, --dump, --measure, --sweep, --blindscan, --plot, --threshold, --lock-stats and --capture are separate modes"},
      {{"--threshold=1500.3:21.096,1000.2"}, ""},
      {{"--threshold=1500.3:51"}, "dmt31k: --threshold=1500.3:51: expected F[:SR][,...]: MHz 950 to 2150, MS/s 1 to 50"},
      {{"--threshold=1500.3,"}, "dmt31k: --threshold=1500.3,: expected F[:SR][,...]: MHz 950 to 2150, MS/s 1 to 50"},
      {{"--threshold", "--channel=gpib:1"}, "dmt31k: --channel=gpib:1: expected sim or tcp:HOST:PORT"},
      {{"--threshold", "--channel-commands=g.txt"}, "dmt31k: --channel-commands goes with --channel=tcp:HOST:PORT"},
      {{"--threshold", "--port=ppdev"}, "dmt31k: --threshold on a real module needs --channel=tcp:HOST:PORT (the generator that sets Es/N0)"},
      {{"--threshold", "--log=l.csv"}, "dmt31k: --log records a run that monitors, not --scan, --dump or a sweep"},
      {{"--measure=1", "--points=p.csv"}, "dmt31k: --points goes with --threshold, --lock-stats, --capture, --sr-range or --level-sweep"},
      {{"--ber-curve=9:-2.5:0.5"}, ""},
      {{"--ber-curve=5:9:0.01"}, "dmt31k: --ber-curve=5:9:0.01: expected A:B:S: Es/N0 from A to B dB (-10 to 40) by S (at most 200 points)"},
      {{"--ber-curve=5:9"}, "dmt31k: --ber-curve=5:9: expected A:B:S: Es/N0 from A to B dB (-10 to 40) by S (at most 200 points)"},
      {{"--ber-curve=5:9:1", "--port=ppdev"}, "dmt31k: --ber-curve on a real module needs --channel=tcp:HOST:PORT (the generator that sets Es/N0)"},
      {{"--ber-curve=5:9:1", "--points=p.csv"}, "dmt31k: --points goes with --threshold, --lock-stats, --capture, --sr-range or --level-sweep"},
      {{"--sr-range=1:50:0.25", "--points=r.csv", "--lock-timeout=200"}, ""},
      {{"--sr-range=0.5:50:1"}, "dmt31k: --sr-range=0.5:50:1: expected A:B:S: symbol rates from A to B MS/s (1 to 50) by S (at most 200 rates)"},
      {{"--sr-range=1:50:-1"}, "dmt31k: --sr-range=1:50:-1: expected A:B:S: symbol rates from A to B MS/s (1 to 50) by S (at most 200 rates)"},
      {{"--sr-range=1:50:1", "--port=ppdev"}, "dmt31k: --sr-range on a real module needs --channel=tcp:HOST:PORT (the generator that sets the symbol rate)"},
      {{"--measure=1", "--channel=sim"}, "dmt31k: --channel and --channel-commands go with --threshold, --ber-curve, --sr-range or --level-sweep"},
      {{"--lock-stats=0"}, "dmt31k: --lock-stats=0: expected a number of tries from 1 to 100000"},
      {{"--lock-stats=10", "--lock-by=reset", "--points=t.csv", "--lock-timeout=500"}, ""},
      {{"--measure=1", "--lock-by=reset"}, "dmt31k: --lock-by goes with --lock-stats"},
      {{"--headless", "--measure=1"}, "dmt31k: --headless needs --keys=FILE"},
      {{"--headless", "--dump"}, ""},
      {{"--help", "--scan", "--dump"}, ""},
      {{"--scan", "--dump", "--bogus"}, "dmt31k: unknown option --bogus"},
      {{"--serve=0", "--serve=0"}, "dmt31k: --serve=0: --serve is given twice (one SCPI port a run)"},
      {{"--serve", "--headless", "--serve=127.0.0.1:0"},
       "dmt31k: --serve=127.0.0.1:0: --serve is given twice (one SCPI port a run)"},
      {{"--serve=0", "--headless"}, ""},
  };
  // The checks do not stop the loop, so one run reports every case that fails.
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.ok, *c.error == '\0') << c.args[0];
    EXPECT_EQ(p.error, c.error) << c.args[0];
  }
}

}  // namespace
