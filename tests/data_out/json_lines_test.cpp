// --json-lines as a pipeline reads it, with jq: one object a completed pass,
// the log's fields under the log's names, and --json-interval's pace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "measurement/log.h"
#include "support/run_binary.h"

namespace {

// jq's output for `filter` over `file` in dir (-r: raw strings), one entry a line.
std::vector<std::string> jq(const TempDir& dir, const std::string& flags, const std::string& filter,
                            const std::string& file);
// Without flags the lines are filtered one by one; with "-s" jq first gathers them into one array,
// which filters on the whole file need.
std::vector<std::string> jq(const TempDir& dir, const std::string& filter, const std::string& file) {
  return jq(dir, "", filter, file);
}

std::vector<std::string> jq(const TempDir& dir, const std::string& flags, const std::string& filter,
                            const std::string& file) {
  // The filter stands in single quotes for the shell, so it may hold double quotes but no single
  // one. jq's own complaint joins the output through 2>&1 and shows in the failure message.
  const std::string cmd = "cd '" + dir.path + "' && jq -r " + flags + " '" + filter + "' " + file + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  // A line longer than the buffer arrives in pieces, which the appending joins again.
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // The status is zero when both the cd and jq succeed. EXPECT rather than ASSERT, as ASSERT
  // cannot be used in a function that returns a value.
  EXPECT_EQ(pclose(p), 0) << cmd << "\n" << out;
  return lines_of(out);
}

// The log's side of the comparison: the header is skipped and rows that carry an event are
// dropped, which leaves the completed passes in file order.
std::vector<measurement::LogRow> pass_rows(const std::string& path) {
  std::vector<measurement::LogRow> rows;
  std::istringstream in(slurp(path));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    measurement::LogRow row;
    std::string why;
    EXPECT_TRUE(measurement::parse_row(line, &row, &why)) << why;
    if (row.event.empty()) rows.push_back(row);
  }
  return rows;
}

// NAN equals nothing, itself included, so callers test for a missing value separately.
double number_or_nan(const std::string& text) { return text == "null" ? NAN : std::stod(text); }

TEST(JsonLines, EveryPassIsALineWithTheLogsFieldsUnderTheLogsNames) {
  TempDir dir;
  // One run writes both files, so row i of the log and line i of the JSON tell of the same pass.
  const auto r = run_dmt31k({"--measure=3", "--freq=1500.3", "--sr=21.096", "--clock=virtual", "--log=run.csv",
                             "--json-lines=run.jsonl"},
                            dir.path, 120);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = pass_rows(dir.file("run.csv"));
  ASSERT_GT(rows.size(), 100u);
  // Every line one JSON object, a line for each pass row of the log.
  EXPECT_EQ(jq(dir, "-s", "map(type) | unique | join(\",\")", "run.jsonl"), std::vector<std::string>{"object"});
  EXPECT_EQ(jq(dir, "-s", "length", "run.jsonl"), std::vector<std::string>{std::to_string(rows.size())});

  // The keys are the log's columns, less the utc (virtual clock) and the event.
  std::string keys = measurement::kLogHeader;
  // The comma goes with the name, here the one after it and below the one before it, so the
  // remaining names stay joined by single commas. keys_unsorted keeps the written order, so the
  // order of the columns is checked too.
  keys.erase(keys.find("utc,"), 4);
  keys.erase(keys.find(",event"), std::string_view(",event").size());
  EXPECT_EQ(jq(dir, "keys_unsorted | join(\",\")", "run.jsonl").front(), keys);

  // tostring turns a null into the word null, so a missing value still fills its place when the
  // line is split at spaces below.
  const auto values = jq(dir, "[.t_s, .snr_db, .ber, .fsync, .cr, .uncor] | map(tostring) | join(\" \")", "run.jsonl");
  ASSERT_EQ(values.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::istringstream in(values[i]);
    std::string t, snr, ber, fsync, cr, uncor;
    in >> t >> snr >> ber >> fsync >> cr >> uncor;
    const auto& want = rows[i].reading;
    EXPECT_EQ(std::stod(t), want.t_s) << i;
    EXPECT_TRUE(number_or_nan(snr) == want.snr_db || (std::isnan(want.snr_db) && snr == "null")) << i << " " << snr;
    EXPECT_TRUE(number_or_nan(ber) == want.ber || (std::isnan(want.ber) && ber == "null")) << i << " " << ber;
    // A negative fsync in the log row means no reading: -1 must come out as null, 1 as "1".
    EXPECT_EQ(fsync, want.fsync < 0 ? "null" : std::to_string(want.fsync)) << i;
    EXPECT_EQ(cr, want.cr.empty() ? "null" : want.cr) << i;
    EXPECT_EQ(uncor, "null") << "the bit-error display counts no blocks";
  }
  // The pattern spans two neighbouring fields, fsync 1 and cr 3/4; the spaces around it keep it
  // from matching part of a longer value.
  EXPECT_NE(values.back().find(" 1 3/4 "), std::string::npos) << "locked at the end: " << values.back();
}

TEST(JsonLines, OnStandardOutputOneLineEachIntervalThenTheSummary) {
  TempDir dir;
  const auto r = run_dmt31k({"--measure=3", "--freq=1500.3", "--sr=21.096", "--clock=virtual", "--json-lines",
                             "--json-interval=0.5"},
                            dir.path, 120);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines.back().rfind("{\"locked\": true", 0), 0u) << "the summary last: " << lines.back();
  // The temporary stream closes at the end of the statement, so the file is complete before jq
  // opens it.
  std::ofstream(dir.file("out.jsonl")) << r.out;
  // The summary has no t_s and drops out here; the count below shows that it is the sole line
  // without one.
  const auto t = jq(dir, "select(has(\"t_s\")) | .t_s", "out.jsonl");
  ASSERT_EQ(t.size() + 1, lines.size());
  EXPECT_GE(t.size(), 6u);
  EXPECT_LE(t.size(), 8u) << "one line a half second of the three";
  // A line waits for a pass to complete, so a gap may exceed the interval but not fall short of
  // it.
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_GE(std::stod(t[i]) - std::stod(t[i - 1]), 0.5) << i;
}

TEST(JsonLines, RefusedWhereNothingMonitorsOrWithoutItsFile) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const std::vector<Case> cases{
      {{"--json-interval=1", "--measure=1"}, "--json-interval goes with --json-lines"},
      {{"--json-lines=", "--measure=1"}, "expected a file name"},
      {{"--json-lines", "--scan"}, "--json-lines records a run that monitors"},
      {{"--json-lines", "--json-interval=0", "--measure=1"}, "expected seconds"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto r = run_dmt31k(c.args, dir.path, 60);
    EXPECT_EQ(r.status, 2) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  TempDir dir;
  // The command line itself is valid here and opening the file fails, hence status 3 instead of
  // the 2 for refused arguments.
  const auto r = run_dmt31k({"--measure=1", "--clock=virtual", "--json-lines=no/such/dir/x.jsonl"}, dir.path, 60);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("no/such/dir/x.jsonl: cannot write"), std::string::npos) << r.err;
}

}  // namespace
