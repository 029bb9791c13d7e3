// --qualify as a lab runs it: the quick plan end to end on the simulated
// module, a limit that fails, plans refused before anything runs, and a run
// stopped between items.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/run_binary.h"
#include "support/terminal_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The temporary stream closes at the end of the statement, so the text is on disk before a program
// started next reads it.
void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The module's seed is the test's: a run that passes only with seed 1 fails here.
uint32_t hidden_seed() {
  // The remainder is 0 to 99999, so the seed is 2 to 100001 and never 1. Being static, it is drawn
  // once per process, and the seed a test traces is the one its run was given.
  static const uint32_t seed = std::random_device{}() % 100000 + 2;
  return seed;
}

// Runs the plan in the test's folder, so relative names in a plan resolve there and the report
// lands in dir/report. The clock is virtual: long measurements need not take their time.
RunResult qualify(const TempDir& dir, const std::string& plan, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--qualify=" + plan, "--report=report", "--clock=virtual",
                                "--sim-seed=" + std::to_string(hidden_seed())};
  // The extra arguments go last, which lets a test add options as well as a plain argument such as
  // "p0".
  args.insert(args.end(), more.begin(), more.end());
  return run_dmt31k(args, dir.path, 60);
}

// Takes the hash from the sha256sum program, independent of the tool's own code. The result is
// empty when the program prints nothing, as for a file it cannot read, and then the comparison
// with the report fails.
std::string sha256_of(const std::string& path) {
  FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r");
  char buf[128] = {};
  const bool read = p && std::fgets(buf, sizeof buf, p);
  if (p) pclose(p);
  // The output line is the 64 hex digits followed by the file's name; only the digits are kept.
  return read ? std::string(buf).substr(0, 64) : "";
}

std::string shown(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

// The page's summary row of one figure: its value cell and its result cell.
struct Row {
  // Tells a row that is not on the page from one whose cells are empty.
  bool found = false;
  std::string value, result;
};
// Finds the row by its data attributes, cuts it out of the page and reads the cells from that
// piece. A missing row, or one with other cells than expected, comes back with found false.
Row summary_row(const std::string& page, const std::string& item, const std::string& figure) {
  const std::string head = "data-item=\"" + item + "\" data-figure=\"" + figure + "\">";
  const auto at = page.find(head);
  if (at == std::string::npos) return {};
  // Without the cut at the row's end the pattern could match the cells of a later row.
  const std::string tr = page.substr(at, page.find("</tr>", at) - at);
  std::smatch m;
  // The middle cell is skipped. The class is optional, so a figure without a verdict still
  // matches. The "re" delimiter is needed because the pattern itself holds a parenthesis followed
  // by a quote, which would end a plain raw string.
  static const std::regex cells(R"re(<td class="value">([^<]*)</td><td>[^<]*</td><td(?: class="(pass|fail)")?>)re");
  if (!std::regex_search(tr, m, cells)) return {};
  // When the result cell has no class the second group did not take part, and result is the empty
  // string.
  return {true, m[1].str(), m[2].str()};
}

TEST(Qualify, QuickPlanEndToEnd) {
  TempDir dir;
  SCOPED_TRACE("module seed " + std::to_string(hidden_seed()));
  fs::copy_file(fs::path(DMT_SOURCE_DIR) / "examples" / "quick.toml", dir.file("quick.toml"));
  const RunResult r = qualify(dir, "quick.toml");
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(slurp(dir.file("report/results.json")));
  EXPECT_EQ(j["result"], "pass");
  EXPECT_EQ(j["chip_id"], "0xa1");
  EXPECT_EQ(j["port"], "sim");
  EXPECT_TRUE(j["identity"].get<std::string>().starts_with("DMT31K,STV0299 A1+SP5659,sim,"));
  // The hash and the text are both checked against the file, so the report identifies the plan and
  // can also reproduce it.
  EXPECT_EQ(j["plan"]["sha256"], sha256_of(dir.file("quick.toml")));
  EXPECT_EQ(j["plan"]["text"], slurp(dir.file("quick.toml")));
  const std::string page = slurp(dir.file("report/report.html"));
  // It opens from the disk: every source a data: URI, no link, no style sheet or font from elsewhere.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"re(src="(?!data:))re"))) << "a resource not embedded";
  // These three are searched as plain text over the whole page, so even a harmless mention of one
  // of them in a plan's title or name would fail the test.
  EXPECT_EQ(page.find("href="), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
  EXPECT_EQ(page.find("@import"), std::string::npos);
  // The identity table heads the page: every row as the JSON holds it, the plan with its title.
  const std::pair<std::string, std::string> identity[] = {
      {"identity", j["identity"]},   {"chip ID", "0xa1"},      {"port", "sim"},
      {"plan", "quick.toml (quick)"}, {"plan SHA-256", j["plan"]["sha256"]}, {"date", j["date"]},
      {"tool version", j["version"]}, {"result", "pass"},
  };
  const auto table = page.find("<table id=\"identity\">");
  ASSERT_NE(table, std::string::npos);
  std::string rows;
  // The rows are joined in the order of the array above, which is therefore the order the page
  // must have.
  for (const auto& [head, value] : identity) rows += "<tr><th>" + head + "</th><td>" + value + "</td></tr>\n";
  // The whole table is compared, not single rows: a row added, dropped or moved in the report has
  // to be changed here too.
  EXPECT_EQ(page.substr(table, page.find("</table>", table) - table), "<table id=\"identity\">\n" + rows);
  ASSERT_EQ(j["items"].size(), 8u);
  for (const json& it : j["items"]) {
    const std::string name = it["name"];
    SCOPED_TRACE(name);
    EXPECT_EQ(it["status"], "done");
    EXPECT_TRUE(it["pass"].get<bool>());
    EXPECT_FALSE(it["figures"].empty());
    EXPECT_FALSE(it["limits"].empty());
    // Every figure in the summary, with the value the JSON holds.
    for (auto f = it["figures"].begin(); f != it["figures"].end(); ++f) {
      // An ASSERT, because the value check below means nothing for a row that was not found.
      const Row row = summary_row(page, name, f.key());
      ASSERT_TRUE(row.found) << f.key();
      EXPECT_EQ(row.value, shown(f->get<double>())) << f.key();
    }
    // Each limit is checked twice, as the JSON's flag and as the verdict in the summary row of the
    // figure it names.
    for (const json& l : it["limits"]) {
      EXPECT_TRUE(l["pass"].get<bool>()) << l["limit"];
      EXPECT_EQ(summary_row(page, name, l["figure"]).result, "pass");
    }
    // The item's own CSV (a header and rows) and its picture, on disk and in the page.
    const std::vector<std::string> csv = lines_of(slurp(dir.file("report/" + it["csv"].get<std::string>())));
    // A header alone would be one line, so two means that at least one row was measured.
    EXPECT_GE(csv.size(), 2u);
    const std::string png = slurp(dir.file("report/" + it["png"].get<std::string>()));
    ASSERT_GT(png.size(), 8u);
    // A PNG file starts with a byte outside ASCII and then these three letters, hence the offset
    // of 1. The size check above keeps substr within the file.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_NE(page.find("<img alt=\"" + name + "\" src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  }
  // The first item has to be the one that gives this figure: the index follows the order of items
  // in quick.toml.
  EXPECT_NEAR(j["items"][0]["figures"]["threshold_loss_db"].get<double>(), 0, 0.5);
}

TEST(Qualify, FailingLimitGivesStatusOneAndIsMarked) {
  TempDir dir;
  write(dir.file("plan.toml"),
        "[[item]]\nkind = \"lock_stats\"\nname = \"lock\"\nlock-stats = 10\n"
        "limits = [\"lock_ms.p95 <= 100\", \"success_rate >= 0.5\"]\n"
        "[[item]]\nkind = \"soak\"\nmeasure = 2\nlimits = [\"availability >= 0.9999\"]\n"
        "[[item]]\nkind = \"registers\"\nname = \"regs\"\ncompare = \"default.cnf\"\nlimits = [\"differences <= 0\"]\n");
  // A module not set up: its registers are not the set-up's.
  fs::copy_file(fs::path(DMT_SOURCE_DIR) / "examples" / "default.cnf", dir.file("default.cnf"));
  // Three items with three different outcomes: the first fails one of its two limits, the second
  // passes, and the third runs to its end but finds differences. One failed limit is enough for
  // status 1.
  const RunResult r = qualify(dir, "plan.toml");
  EXPECT_EQ(r.status, 1) << r.err;
  const json j = json::parse(slurp(dir.file("report/results.json")));
  EXPECT_EQ(j["result"], "fail");
  EXPECT_FALSE(j["passed"].get<bool>());
  const json& lock = j["items"][0];
  EXPECT_FALSE(lock["pass"].get<bool>());
  EXPECT_FALSE(lock["limits"][0]["pass"].get<bool>());
  // The measured value is checked too, so the failure is known to come from the comparison with
  // 100 and not from a figure that is missing.
  EXPECT_GT(lock["limits"][0]["measured"].get<double>(), 100);
  EXPECT_TRUE(lock["limits"][1]["pass"].get<bool>());
  // The items after a failed limit still run.
  EXPECT_EQ(j["items"][1]["name"], "2-soak");
  EXPECT_TRUE(j["items"][1]["pass"].get<bool>());
  const json& regs = j["items"][2];
  // An item whose limit fails is still "done": status tells whether it ran to its end, pass tells
  // whether its limits hold.
  EXPECT_EQ(regs["status"], "done");
  EXPECT_FALSE(regs["pass"].get<bool>());
  const std::vector<std::string> diffs = lines_of(slurp(dir.file("report/regs.csv")));
  ASSERT_GE(diffs.size(), 2u);
  EXPECT_EQ(diffs[0], "addr,register,chip,file");
  // The CSV has one row per differing register after its header, so the figure must equal the
  // number of lines less one.
  EXPECT_EQ(regs["figures"]["differences"].get<double>(), static_cast<double>(diffs.size() - 1));
  const std::string page = slurp(dir.file("report/report.html"));
  EXPECT_EQ(summary_row(page, "regs", "differences").result, "fail");
  EXPECT_EQ(summary_row(page, "lock", "lock_ms.p95").result, "fail");
  EXPECT_EQ(summary_row(page, "lock", "success_rate").result, "pass");
  EXPECT_EQ(summary_row(page, "2-soak", "availability").result, "pass");
}

TEST(Qualify, DeviceFailureFailsTheItem) {
  TempDir dir;
  // A carrier that is not there: the threshold mode cannot lock.
  write(dir.file("plan.toml"),
        "[[item]]\nkind = \"threshold\"\nthreshold = \"1200\"\nlock-timeout = 300\n"
        "limits = [\"threshold_loss_db <= 0.5\"]\n");
  // Here the measurement itself fails, unlike a measured figure that misses its limit; both end
  // the run with status 1.
  const RunResult r = qualify(dir, "plan.toml");
  EXPECT_EQ(r.status, 1) << r.err;
  const json j = json::parse(slurp(dir.file("report/results.json")));
  const json& it = j["items"][0];
  // "failed" rather than "done" marks an item that could not finish; its own exit status and error
  // text are kept beside it.
  EXPECT_EQ(it["status"], "failed");
  EXPECT_EQ(it["exit_status"], 1);
  EXPECT_NE(it["error"].get<std::string>().find("no lock within 300 ms"), std::string::npos) << it["error"];
  // Nothing was measured, so the value is null, and a limit on a null value counts as failed
  // instead of being skipped.
  EXPECT_TRUE(it["limits"][0]["measured"].is_null());
  EXPECT_FALSE(it["limits"][0]["pass"].get<bool>());
}

// The report names the module as the instrument's *IDN? does, with the
// synthesizer the run selects.
TEST(Qualify, TheIdentityIsTheInstrumentsWithTheSynthesizerTheRunSelects) {
  TempDir dir;
  write(dir.file("plan.toml"), "[[item]]\nkind = \"lock_stats\"\nlock-stats = 2\n");
  // The synthesizer is chosen on the command line and not in the plan, so the identity must follow
  // the run's options: SP5055 here, where the quick plan's run shows SP5659.
  const RunResult r = qualify(dir, "plan.toml", {"--sim-pll=sp5055", "p0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(slurp(dir.file("report/results.json")));
  // The version is taken from the same report, so a new version of the tool does not break the
  // test; only the other fields are fixed.
  EXPECT_EQ(j["identity"], "DMT31K,STV0299 A1+SP5055,sim," + j["version"].get<std::string>());
}

TEST(Qualify, BadPlansAreRefusedWithTheirLineBeforeAnythingRuns) {
  struct Case {
    // The start of the one line expected on stderr. An entry may stop early, as "plan.toml:3:"
    // does, where the rest of the wording does not matter.
    std::string plan, line;
  };
  const std::string item = "[[item]]\nkind = \"lock_stats\"\n";
  const std::vector<Case> cases{
      {"titel = \"x\"\n" + item, "plan.toml:1: titel: unknown key"},
      {item + "frq = 1500\n", "plan.toml:3: frq: unknown key"},
      {item + "lock-stats = \"many\"\n", "plan.toml:3: lock-stats: expected a number"},
      {item + "lock-stats = 0\n", "plan.toml:3: lock-stats: expected a number of tries from 1 to 100000"},
      {item + "freq = 3000\n", "plan.toml:3: freq:"},
      {item + "lock-by = \"sometimes\"\n", "plan.toml:3: lock-by: expected retune or reset"},
      {"[[item]]\nkind = \"threshold\"\nlock-by = \"reset\"\n", "plan.toml:3: lock-by: does not go with a threshold item"},
      {item + "port = \"sim\"\n", "plan.toml:3: port: is the runner's"},
      {item + "png = \"x.png\"\n", "plan.toml:3: png: is the runner's"},
      {"[[item]]\nkind = \"sweepy\"\n", "plan.toml:2: kind: expected threshold, lock_stats, soak"},
      {"[[item]]\nname = \"a\"\n", "plan.toml:1: kind: an item needs a kind"},
      {item + "limits = [\"lock_ms.p95 =< 300\"]\n", "plan.toml:3: limits: expected FIGURE <= NUMBER"},
      {item + "limits = [\n  \"success_rate >= 0.9\",\n  \"speed <= 3\"]\n", "plan.toml:5: limits: no figure speed in a lock_stats item"},
      // A figure longer than a family's prefix, and the prefix with no statistic after it.
      {item + "limits = [\"success_ratio >= 0.9\"]\n", "plan.toml:3: limits: no figure success_ratio in a lock_stats item"},
      {item + "limits = [\"lock_ms. <= 300\"]\n", "plan.toml:3: limits: no figure lock_ms. in a lock_stats item"},
      {item + "limits = \"lock_ms.p95 <= 300\"\n", "plan.toml:3: limits: expected an array"},
      {item + "measure = \n", "plan.toml:3:"},
      {"title = \"empty\"\n", "plan.toml:1: item: the plan has no [[item]]"},
      {"[[item]]\nkind = \"registers\"\n", "plan.toml:1: compare: a registers item needs compare"},
      {item + "name = \"a\"\n" + item + "name = \"a\"\n", "plan.toml:4: name: two items named a"},
      {"[[item]]\nkind = \"ber_curve\"\nber-curve = \"9:5\"\n", "plan.toml:3: ber-curve: expected A:B:S: Es/N0 from A to B dB"},
      {"[[item]]\nkind = \"ber_curve\"\nber-curve = \"5:45:0.5\"\n", "plan.toml:3: ber-curve: expected A:B:S"},
      {"[[item]]\nkind = \"ber_curve\"\nber-curve = \"-11:5:1\"\n", "plan.toml:3: ber-curve: expected A:B:S"},
      {"[[item]]\nkind = \"ber_curve\"\nber-curve = 5\n", "plan.toml:3: ber-curve: expected A:B:S"},
      {"[[item]]\nkind = \"ber_curve\"\nlimits = [\"ber <= 1e-4\"]\n", "plan.toml:3: limits: no figure ber in a ber_curve item"},
      {"[[item]]\nkind = \"symbol_rate_range\"\nsr-range = \"0.5:50:1\"\n", "plan.toml:3: sr-range: expected A:B:S: symbol rates from A to B MS/s (1 to 50)"},
      {"[[item]]\nkind = \"symbol_rate_range\"\nsr-range = \"1:50:0.01\"\n", "plan.toml:3: sr-range: expected A:B:S"},
      {"[[item]]\nkind = \"symbol_rate_range\"\nsr-range = \"1:50:0\"\n", "plan.toml:3: sr-range: expected A:B:S"},
      {"[[item]]\nkind = \"symbol_rate_range\"\ncapture-tries = 2\n", "plan.toml:3: capture-tries: does not go with a symbol_rate_range item"},
      {"[[item]]\nkind = \"symbol_rate_range\"\nlimits = [\"highest >= 45\"]\n", "plan.toml:3: limits: no figure highest in a symbol_rate_range item"},
      {"[[item]]\nkind = \"capture\"\ncapture-grid = \"200x5\"\n", "plan.toml:3: capture-grid: expected NFxNE"},
      {"[[item]]\nkind = \"capture\"\ncapture-tries = 0\n", "plan.toml:3: capture-tries: expected a number of tries from 1 to 1000"},
      {"[[item]]\nkind = \"capture\"\ncapture-offset = \"6\"\n", "plan.toml:3: capture-offset: expected a number"},
      {"[[item]]\nkind = \"capture\"\ncapture = 3\n", "plan.toml:3: capture: expected true or false"},
      {"[[item]]\nkind = \"capture\"\nlimits = [\"capture.offset >= 4\"]\n", "plan.toml:3: limits: no figure capture.offset in a capture item"},
      {"[[item]]\nkind = \"level_sweep\"\nlevel-sweep = \"-70:-70:1\"\n", "plan.toml:3: level-sweep: expected FROM:TO:STEP"},
      {"[[item]]\nkind = \"level_sweep\"\nlevel-out = \"cal.csv\"\n", "plan.toml:3: level-out: is the runner's"},
      {"[[item]]\nkind = \"level_sweep\"\nlimits = [\"calibrated <= 3\"]\n", "plan.toml:3: limits: no figure calibrated in a level_sweep item"},
      {"[[item]]\nkind = \"soak\"\nlevel-cal = 3\n", "plan.toml:3: level-cal: expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    // A new folder for each case: a report left behind by one would otherwise make the check that
    // nothing ran fail for the cases after it.
    TempDir dir;
    write(dir.file("plan.toml"), c.plan);
    const RunResult r = qualify(dir, "plan.toml");
    // Status 2 means that the command was refused, as distinct from 1, a plan that ran and did not
    // pass.
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> err = lines_of(r.err);
    // One line exactly: the first fault is reported and nothing follows from it. The ASSERT also
    // guards err[0] below.
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(err[0].starts_with(c.line)) << err[0];
    EXPECT_FALSE(fs::exists(dir.file("report"))) << "nothing runs before the plan is read whole";
  }
}

TEST(Qualify, APlanThatIsNotAFileIsRefused) {
  TempDir dir;
  fs::create_directory(dir.file("folder.toml"));
  ASSERT_EQ(mkfifo(dir.file("fifo.toml").c_str(), 0644), 0);  // would hang a plain read
  // Nothing at all, a directory and a pipe without a writer: only an ordinary file is taken, and
  // all three get the same message.
  for (const std::string plan : {"missing.toml", "folder.toml", "fifo.toml"}) {
    SCOPED_TRACE(plan);
    const RunResult r = qualify(dir, plan);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dmt31k: --qualify: cannot read " + plan + " (a plan is a TOML file of at most 1 MiB)\n");
    EXPECT_FALSE(fs::exists(dir.file("report")));
  }
}

TEST(Qualify, InterruptedRunKeepsTheFinishedItems) {
  TempDir dir;
  // The second item would measure for a week of virtual time: it is stopped.
  write(dir.file("plan.toml"),
        "[[item]]\nkind = \"lock_stats\"\nlock-stats = 5\nlimits = [\"success_rate >= 0.5\"]\n"
        "[[item]]\nkind = \"soak\"\nmeasure = 604800\n"
        "[[item]]\nkind = \"blindscan\"\n");
  // The output goes to files so that the test can read stderr while the program is still running
  // and show it when a wait fails.
  const std::string out = dir.file(".stdout"), err = dir.file(".stderr");
  // Started directly and not through qualify(), which returns only after the program has ended;
  // this test has to signal it midway.
  RunningProgram run(DMT_BINARY, {"--qualify=plan.toml", "--report=report", "--clock=virtual"}, dir.path, out, err);
  ASSERT_TRUE(run.started());
  const pid_t pid = run.pid();
  // results.json is first written once the first item is done.
  bool ended = false;
  // Looks every 10 ms for up to 30 s of sleeping. The file's presence is the sign that the first
  // item is finished; a signal sent earlier could leave no finished item to keep.
  for (int waited_ms = 0; waited_ms < 30000 && !fs::exists(dir.file("report/results.json")); waited_ms += 10) {
    // Leaves the loop at once if the program dies, instead of waiting out the 30 s for a file that
    // will not come.
    if ((ended = run.ended())) break;
    usleep(10000);
  }
  ASSERT_FALSE(ended) << slurp(err);
  // And the second item's run has begun: a child of the runner.
  const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  // An empty list means that no child is running. Without this wait the signal could fall between
  // the two items, and the second would not be recorded as interrupted.
  for (int waited_ms = 0; waited_ms < 30000 && slurp(children).empty(); waited_ms += 10) usleep(10000);
  ASSERT_FALSE(slurp(children).empty()) << "the second item never started: " << slurp(err);
  ASSERT_TRUE(run.stop(SIGTERM, 20)) << "the run did not end on SIGTERM";
  // The runner has to end by its own exit after writing the report, not be killed by the signal.
  ASSERT_TRUE(WIFEXITED(run.wait_status()));
  // 128 plus 15, the number of SIGTERM: the shell's convention for a program ended by that signal.
  EXPECT_EQ(run.status(), 143) << slurp(err);
  const json j = json::parse(slurp(dir.file("report/results.json")));
  EXPECT_EQ(j["result"], "interrupted");
  EXPECT_EQ(j["items"][0]["status"], "done");
  EXPECT_TRUE(j["items"][0]["pass"].get<bool>());
  EXPECT_TRUE(j["items"][0]["figures"].contains("lock_ms.p95"));
  // The item under way and the one not reached are told apart: "interrupted" here, "not run" for
  // the third.
  EXPECT_EQ(j["items"][1]["status"], "interrupted");
  EXPECT_EQ(j["items"][2]["status"], "not run");
  EXPECT_NE(slurp(dir.file("report/report.html")).find("interrupted"), std::string::npos);
}

}  // namespace

// A CSV line's cells, quoted cells unquoted.
std::vector<std::string> csv_cells(const std::string& line) {
  // Starts with one cell, so an empty line gives one empty cell, and n commas outside quotes give
  // n + 1 cells.
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Inside quotes a doubled quote stands for one: it is added once and the index moves past the
    // pair. This must be tested before the single quote, which would end the quoted part. So "b,2
    // value" in quotes stays one cell despite its comma.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') cells.back() += line[++i];
    else if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) cells.emplace_back();
    else cells.back() += c;
  }
  return cells;
}

// A comparison row of the page: every cell's text after the first two (item, figure).
std::vector<std::string> compare_cells(const std::string& page, const std::string& item, const std::string& figure,
                                       const std::string& limit) {
  // The attribute holds the limit escaped, so the one searched for is escaped alike: "lock_ms.p95
  // <= 300" becomes "lock_ms.p95 &lt;= 300". The limit is part of the key because one figure can
  // have several rows.
  const std::string head = "data-item=\"" + item + "\" data-figure=\"" + figure + "\" data-limit=\"" +
                           std::regex_replace(std::regex_replace(limit, std::regex("<"), "&lt;"), std::regex(">"), "&gt;") +
                           "\">";
  const auto at = page.find(head);
  if (at == std::string::npos) return {};
  const std::string tr = page.substr(at, page.find("</tr>", at) - at);
  std::vector<std::string> out;
  // Takes only cells of plain text. One with a tag inside would be left out, and the comparison
  // with the CSV's row would then fail on the number of cells.
  static const std::regex td(R"re(<td[^>]*>([^<]*)</td>)re");
  const auto unescape = [](std::string t) {
    // The ampersand comes last: done first, "&amp;lt;" would turn into "&lt;" and then wrongly
    // into "<". After each replacement the search goes on behind the new text, so nothing is
    // replaced twice.
    for (const auto& [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
      for (std::size_t at = 0; (at = t.find(from, at)) != std::string::npos; at += std::string(to).size())
        t.replace(at, std::string(from).size(), to);
    return t;
  };
  for (std::sregex_iterator i(tr.begin(), tr.end(), td), end; i != end; ++i) out.push_back(unescape((*i)[1].str()));
  // What remains starts with the limit's cell, followed by a value and a result for each module,
  // the same order as a CSV row from its third cell on. A row not on the page gives an empty list.
  return out.size() >= 2 ? std::vector<std::string>(out.begin() + 2, out.end()) : out;
}

TEST(Qualify, ReportsOfSeveralModulesComparedSideBySide) {
  TempDir dir;
  SCOPED_TRACE("module seed " + std::to_string(hidden_seed()));
  fs::copy_file(fs::path(DMT_SOURCE_DIR) / "examples" / "quick.toml", dir.file("quick.toml"));
  // Two modules through the quick plan, a third through a plan of its own whose limit fails.
  write(dir.file("strict.toml"),
        "[[item]]\nkind = \"lock_stats\"\nname = \"lock\"\nlock-stats = 5\nfreq = 1500.3\n"
        "limits = [\"lock_ms.p95 <= 100\", \"success_rate >= 0.5\"]\n");
  // The folder's name heads its columns; the comma in "b,2" makes the CSV quote its header cells.
  const std::vector<std::pair<std::string, std::string>> runs{
      {"a", "quick.toml"}, {"b,2", "quick.toml"}, {"c", "strict.toml"}};
  std::vector<json> results;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    // Each run has a seed of its own, k above the hidden one, so the two modules under the same
    // plan are different ones.
    const RunResult r = run_dmt31k({"--qualify=" + runs[k].second, "--report=" + runs[k].first, "--clock=virtual",
                                    "--sim-seed=" + std::to_string(hidden_seed() + k)},
                                   dir.path, 60);
    // The third plan's limit of 100 ms fails, which gives status 1, but its report is complete and
    // is compared like the others.
    ASSERT_EQ(r.status, k < 2 ? 0 : 1) << r.err;
    results.push_back(json::parse(slurp(dir.file(runs[k].first + "/results.json"))));
  }
  // Status 0 although module c failed its plan: the comparison succeeds when it is written,
  // whatever the verdicts in it.
  const RunResult r = run_dmt31k({"--compare-reports", "a", "b,2", "c", "--report=cmp"}, dir.path, 60);
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<std::string> csv = lines_of(slurp(dir.file("cmp/compare.csv")));
  ASSERT_GE(csv.size(), 3u);
  // Three key columns and then two for each module: module k has its value in column 3 + 2k and
  // its result in 4 + 2k, so c, with k = 2, is at 7 and 8.
  EXPECT_EQ(csv_cells(csv[0]), (std::vector<std::string>{"item", "figure", "limit", "a value", "a result", "b,2 value",
                                                          "b,2 result", "c value", "c result"}));
  // A row per item, figure and limit (modules held to different limits get a row each).
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<std::string>> rows;
  for (std::size_t i = 1; i < csv.size(); ++i) {
    const std::vector<std::string> cells = csv_cells(csv[i]);
    ASSERT_EQ(cells.size(), 9u) << csv[i];
    // Keyed by item, figure and limit together. The key has to be unique: a second row with the
    // same three would replace the first here.
    rows[{cells[0], cells[1], cells[2]}] = cells;
  }
  const auto cell = [&](const std::string& item, const std::string& figure, const std::string& limit, std::size_t n) {
    const auto row = rows.find({item, figure, limit});
    // A marker and not an empty string, since an empty cell is a valid answer: it says that the
    // module has nothing in that row.
    return row == rows.end() ? std::string("(no row)") : row->second[n];
  };
  const std::string page = slurp(dir.file("cmp/compare.html"));
  EXPECT_FALSE(std::regex_search(page, std::regex(R"re(src="(?!data:))re"))) << "a resource not embedded";
  EXPECT_EQ(page.find("href="), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
  EXPECT_NE(page.find("<img alt=\"BER curves\" src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  EXPECT_EQ(slurp(dir.file("cmp/compare.png")).substr(1, 3), "PNG");

  // Every figure and limit of every module in its own columns, as its results.json holds them:
  // a limited figure on its limit's row, another on the row without a limit.
  for (std::size_t k = 0; k < results.size(); ++k) {
    SCOPED_TRACE(runs[k].first);
    for (const json& it : results[k]["items"]) {
      const std::string name = it["name"];
      // Filled from the item's limits and then read with operator[], which gives an empty string
      // for a figure without one. That is also the limit cell of such a figure's row, so the
      // lookup below works for both kinds. It holds one limit per figure.
      std::map<std::string, std::string> limit_of;
      for (const json& l : it["limits"]) {
        const std::string figure = l["figure"], limit = l["limit"];
        limit_of[figure] = limit;
        EXPECT_EQ(cell(name, figure, limit, 4 + 2 * k), l["pass"].get<bool>() ? "pass" : "fail") << limit;
      }
      for (auto f = it["figures"].begin(); f != it["figures"].end(); ++f)
        EXPECT_EQ(cell(name, f.key(), limit_of[f.key()], 3 + 2 * k), shown(f->get<double>())) << name << " " << f.key();
    }
    // The row of the whole run has an empty figure and an empty limit; its result cell is the
    // module's overall verdict.
    EXPECT_EQ(cell("overall", "", "", 4 + 2 * k), results[k]["result"]);
  }
  // The modules differ where they should: c is held to its own limit, fails it and has no soak;
  // the quick modules pass theirs, and c has no verdict on it.
  EXPECT_EQ(cell("lock", "lock_ms.p95", "lock_ms.p95 <= 100", 8), "fail");
  // The same figure has two rows, one for each limit. Module a, under the quick plan, is blank in
  // the row for 100 ms and has its verdict in the row for 300 ms; for c it is the other way round.
  EXPECT_EQ(cell("lock", "lock_ms.p95", "lock_ms.p95 <= 100", 4), "");
  EXPECT_EQ(cell("lock", "lock_ms.p95", "lock_ms.p95 <= 300", 4), "pass");
  EXPECT_EQ(cell("lock", "lock_ms.p95", "lock_ms.p95 <= 300", 8), "");
  // Both cells of c are empty, not "(no row)": the row is there because the quick modules have a
  // soak.
  EXPECT_EQ(cell("soak", "availability", "availability >= 0.9999", 7), "");
  EXPECT_EQ(cell("soak", "availability", "availability >= 0.9999", 8), "");
  EXPECT_EQ(cell("overall", "", "", 8), "fail");
  // The page's table holds the same cells as the CSV, row by row.
  for (const auto& [key, cells] : rows) {
    const auto& [item, figure, limit] = key;
    SCOPED_TRACE(item + " " + figure + " " + limit);
    // The first two CSV cells are the item and the figure, already used to find the row, so the
    // comparison starts at the limit.
    EXPECT_EQ(compare_cells(page, item, figure, limit), std::vector<std::string>(cells.begin() + 2, cells.end()));
  }
}

TEST(Qualify, ComparingAFolderThatIsNotAReportIsRefused) {
  TempDir dir;
  fs::create_directories(dir.file("empty"));
  fs::create_directories(dir.file("other"));
  // Valid JSON with a list of items, but another tool's name: the file's presence alone does not
  // make a folder a report.
  write(dir.file("other/results.json"), "{\"tool\": \"something else\", \"items\": []}\n");
  fs::create_directories(dir.file("report"));
  // The good partner in the cases below, so that each refusal is due to the other folder and the
  // message has to name that one.
  write(dir.file("report/results.json"), "{\"tool\": \"dmt31k\", \"items\": []}\n");
  struct Case {
    std::vector<std::string> args;
    // Compared in full with stderr, unlike the plans' messages, where only the start counts.
    std::string line;
  } cases[] = {
      {{"report", "empty"}, "dmt31k: --compare-reports: empty: not a report folder (no results.json)\n"},
      {{"report", "missing"}, "dmt31k: --compare-reports: missing: not a report folder (no results.json)\n"},
      {{"other", "report"}, "dmt31k: --compare-reports: other: not a report folder (results.json is not a report's)\n"},
      {{"report"}, "dmt31k: --compare-reports needs two or more report folders\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--compare-reports", "--report=cmp"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_dmt31k(args, dir.path, 30);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.err, c.line);
    // The cases share one target folder, which must stay without a comparison after each refusal.
    EXPECT_FALSE(fs::exists(dir.file("cmp/compare.csv")));
  }
  // Kept out of the table because every case there is run with --report; here both folders are
  // good and only the target is missing.
  const RunResult r = run_dmt31k({"--compare-reports", "report", "report"}, dir.path, 30);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dmt31k: --compare-reports needs --report=DIR, the folder of the comparison\n");
}

namespace {


TEST(Qualify, ChannelSweepsFollowTheModuleModel) {
  TempDir dir;
  SCOPED_TRACE("module seed " + std::to_string(hidden_seed()));
  fs::copy_file(fs::path(DMT_SOURCE_DIR) / "tests" / "e2e" / "fixtures" / "qualify-sweeps.toml", dir.file("sweeps.toml"));
  const RunResult r = qualify(dir, "sweeps.toml");
  // Status 1 is what the fixture is made for: each item has one limit that holds and one that does
  // not.
  EXPECT_EQ(r.status, 1) << r.err;  // a limit of each item fails
  const json j = json::parse(slurp(dir.file("report/results.json")));
  EXPECT_EQ(j["result"], "fail");
  ASSERT_EQ(j["items"].size(), 5u);
  const std::string page = slurp(dir.file("report/report.html"));
  for (const json& it : j["items"]) {
    const std::string name = it["name"];
    SCOPED_TRACE(name);
    // The item's error is printed on a mismatch; the figures checked further down exist only for
    // items that finished.
    ASSERT_EQ(it["status"], "done") << it["error"];
    ASSERT_EQ(it["limits"].size(), 2u);
    // The first limit holds and the second does not, in the JSON and on the page.
    EXPECT_TRUE(it["limits"][0]["pass"].get<bool>()) << it["limits"][0];
    EXPECT_FALSE(it["limits"][1]["pass"].get<bool>()) << it["limits"][1];
    EXPECT_FALSE(it["pass"].get<bool>());
    EXPECT_EQ(summary_row(page, name, it["limits"][0]["figure"]).result, "pass");
    EXPECT_EQ(summary_row(page, name, it["limits"][1]["figure"]).result, "fail");
    EXPECT_GE(lines_of(slurp(dir.file("report/" + it["csv"].get<std::string>()))).size(), 2u);
    EXPECT_EQ(slurp(dir.file("report/" + it["png"].get<std::string>())).substr(1, 3), "PNG");
  }
  // The curve: the module's post-Viterbi BER is 2e-4 at the 3/4 QEF point,
  // 6.9 dB, a hundredfold lower every dB above; 7 dB is the first point of
  // the 0.5 dB grid at or below the QEF rate.
  const json& ber = j["items"][0]["figures"];
  EXPECT_EQ(ber["points"].get<double>(), 7);
  // By the model the rate is about 1.3e-3 at 6.5 dB and 1.3e-4 at 7 dB, so 7 is the first grid
  // point not above 2e-4.
  EXPECT_EQ(ber["qef_esn0_db"].get<double>(), 7.0);
  EXPECT_NEAR(ber["loss_db"].get<double>(), 0.09, 0.011);  // against 6.91, the standard's
  for (const double db : {7.0, 7.5, 8.0}) {
    char key[16];
    // %g drops trailing zeros, as the report's keys do: "ber.7", "ber.7.5", "ber.8".
    std::snprintf(key, sizeof key, "ber.%g", db);
    const double model = 2e-4 * std::pow(10.0, -2 * (db - 6.9));
    ASSERT_TRUE(ber.contains(key)) << key;
    // Compared as logarithms because the rates span two decades: 0.15 allows a factor of about 1.4
    // either way at each point. At 8 dB the model gives about 1.3e-6.
    EXPECT_NEAR(std::log10(ber[key].get<double>()), std::log10(model), 0.15) << key;  // 100+ errors counted
  }
  EXPECT_GT(ber["ber.6"].get<double>(), 2e-4);
  // The capture map at 27.5 MS/s: the carrier within 4.76 MHz, the rate within
  // 500 ppm; the reach is the last grid point inside (0.5 MHz and 200 ppm apart).
  const json& capture = j["items"][1]["figures"];
  // The bounds are the model's limit and one grid step less: a reach of 4.5 MHz passes, 4 and 5 do
  // not. The rate's reach below is bounded in the same way.
  EXPECT_GT(capture["capture.offset_mhz"].get<double>(), 4.76 - 0.5);
  EXPECT_LE(capture["capture.offset_mhz"].get<double>(), 4.76);
  EXPECT_GT(capture["capture.ppm"].get<double>(), 500 - 200);
  EXPECT_LE(capture["capture.ppm"].get<double>(), 500);
  EXPECT_EQ(capture["cells"].get<double>(), 225);
  // The rates: a carrier 2 dB above its lock threshold locks at once from 2 to
  // 45 MS/s; outside, the threshold rises 3 dB a MS/s below and 0.6 dB a MS/s
  // above, so nothing below 1.33 or above 48.33 MS/s locks.
  const json& rates = j["items"][2]["figures"];
  // The margin of 2 dB is used up 2/3 MS/s below 2 at 3 dB a MS/s, which gives 1.33; above 45 it
  // lasts for 2/0.6, or 3.33 MS/s.
  EXPECT_GT(rates["lowest_msps"].get<double>(), 1.0 + 1.0 / 3.0);
  EXPECT_LE(rates["lowest_msps"].get<double>(), 2.0);
  EXPECT_GE(rates["highest_msps"].get<double>(), 45.0);
  EXPECT_LT(rates["highest_msps"].get<double>(), 45.0 + 2.0 / 0.6);
  EXPECT_EQ(rates["rates"].get<double>(), 197);
  // The level: the sweep's calibration (its own file in the report) reads the
  // default carrier back at its level on the module's model, -47.76 dBm.
  const json& level = j["items"][3]["figures"];
  EXPECT_EQ(level["steps"].get<double>(), 61);
  EXPECT_DOUBLE_EQ(level["calibrated_span_db"].get<double>(),
                   level["calibrated_dbm.max"].get<double>() - level["calibrated_dbm.min"].get<double>());
  EXPECT_EQ(lines_of(slurp(dir.file("report/level-cal.csv")))[0], "agc1,level_dbm");
  EXPECT_NEAR(j["items"][4]["figures"]["level_dbm.mean"].get<double>(), -47.76, 0.5);
  const std::vector<std::string> rows = lines_of(slurp(dir.file("report/rates.csv")));
  // The 197 rates of the figure above and the header line.
  ASSERT_EQ(rows.size(), 198u);
  EXPECT_EQ(rows[0], "sr_msps,locked,lock_ms");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // stod stops at the first comma, so a whole row can be passed to it and its first column, the
    // symbol rate, comes back.
    const double msps = std::stod(rows[i]);
    // Only the middle of three columns has a comma on both sides, so ",1," can match nothing but
    // the locked flag. Rates between the ranges of these two checks may go either way.
    if (msps >= 2 && msps <= 45) EXPECT_NE(rows[i].find(",1,"), std::string::npos) << rows[i];
    if (msps < 1.33 || msps > 48.34) EXPECT_NE(rows[i].find(",0,"), std::string::npos) << rows[i];
  }
}

// "1m05s", "12s", "0.4s" as seconds.
double seconds_of(const std::string& text) {
  std::smatch m;
  // Each unit is optional but their order is fixed, and the anchors refuse anything left over. The
  // pattern would also accept an empty text, which is why the next line tests for that first.
  static const std::regex re(R"(^(?:([0-9]+)h)?(?:([0-9]+)m)?(?:([0-9.]+)s)?$)");
  // NAN marks a text that is not a time; the caller tests for it before it compares the value.
  if (text.empty() || !std::regex_match(text, m, re)) return NAN;
  // A unit that is absent has to be skipped, since stod throws on an empty string. "1m05s" gives
  // 60 + 5 = 65.
  return (m[1].matched ? 3600 * std::stod(m[1]) : 0) + (m[2].matched ? 60 * std::stod(m[2]) : 0) +
         (m[3].matched ? std::stod(m[3]) : 0);
}

TEST(Qualify, ProgressNamesTheItemItsOwnProgressAndTheTimeLeft) {
  TempDir dir;
  // Two long soaks on the virtual clock around a short item: the time left
  // must follow the wall time this run takes, not the clock's 20 minutes.
  write(dir.file("long.toml"),
        "[[item]]\nkind = \"soak\"\nname = \"first\"\nmeasure = 600\n"
        "[[item]]\nkind = \"lock_stats\"\nname = \"short\"\nlock-stats = 20\n"
        "[[item]]\nkind = \"soak\"\nname = \"last\"\nmeasure = 600\n");
  // Run on a terminal, because the checks below read the progress line with the control characters
  // that rewrite it.
  const TerminalRun t = run_on_terminal(DMT_BINARY, {"--qualify=long.toml", "--report=report", "--clock=virtual",
                                                   "--sim-seed=" + std::to_string(hidden_seed())},
                                       dir.path);
  ASSERT_EQ(t.status, 0) << t.terminal;
  // The carriage return before the newline is the terminal's doing, which turns a newline written
  // to it into both.
  ASSERT_TRUE(t.terminal.ends_with("dmt31k: --qualify: pass (report/report.html)\r\n")) << t.terminal;
  const std::string line_part = t.terminal.substr(0, t.terminal.rfind("dmt31k: --qualify"));
  // Back to the first column and erase to the end of the line; otherwise the rest of a longer
  // progress line would stay behind the message.
  EXPECT_TRUE(line_part.ends_with("\r\x1b[K")) << "the line is wiped before the last message";
  // The groups are the item's number, its name, its own progress if any, and the time left. The
  // own progress starts with a colon and runs up to the semicolon.
  static const std::regex shown(R"(\rqualify: item ([0-9]+) of 3, ([a-z]+)(: [^;\r]*)?; about ([0-9hms.]+) left\x1b\[K)");
  std::size_t lines = 0, last_item = 0;
  bool own_progress = false;
  for (std::sregex_iterator i(line_part.begin(), line_part.end(), shown), end; i != end; ++i) {
    const std::smatch& m = *i;
    ++lines;
    const std::size_t item = std::stoul(m[1]);
    // Equal is allowed, as one item is shown in many updates; only a step back is wrong.
    EXPECT_GE(item, last_item) << "items in order";
    last_item = item;
    EXPECT_EQ(m[2].str(), item == 1 ? "first" : item == 2 ? "short" : "last");
    // One sighting in either soak is enough: how many updates show it depends on how fast the run
    // goes.
    if (m[3].matched && m[3].str().find(" of 600 s") != std::string::npos) own_progress = true;
    // The bound below grows with the run: 3 s of wall time allow up to 32 s left, far less than
    // the 600 s one soak takes on the virtual clock.
    const double left = seconds_of(m[4]);
    ASSERT_FALSE(std::isnan(left)) << m[4];
    EXPECT_GE(left, 0);
    // Sane: of the order of the run's own wall time, never the plan's clock time.
    EXPECT_LE(left, 10 * t.seconds + 2) << m.str(0) << " in a run of " << t.seconds << " s";
  }
  // Without this the test would pass on output in which the pattern matched nothing, since the
  // loop's checks would not run at all.
  EXPECT_GE(lines, 2u) << t.terminal;
  EXPECT_EQ(last_item, 3u) << t.terminal;
  EXPECT_TRUE(own_progress) << "the soak's own progress in the line: " << t.terminal;
  // Each update starts with one carriage return; the one taken off is that of the final wipe.
  const std::size_t updates = std::count(line_part.begin(), line_part.end(), '\r') - 1;
  // At most ten updates a second and one more: a run of 3 s may have 31.
  EXPECT_LE(static_cast<double>(updates), 1 + 10 * t.seconds) << updates << " updates in " << t.seconds << " s";
  EXPECT_EQ(line_part.find('\n'), std::string::npos) << "one line, rewritten in place";
}

}  // namespace
