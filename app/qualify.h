// --qualify=PLAN.toml --report=DIR: a test plan's items run in order, each
// as the tool's own mode in a child process on the runner's port and clock
// (the runner's other options are handed to every child), its figures read
// from that mode's outputs and held against the item's limits. The plan is
// checked whole before anything runs. The report folder gets results.json,
// report.html and each item's CSV and PNG. On a terminal one progress line
// names the item, its own progress (the child's progress lines, through a
// pipe) and the time left.
// Exit status: 0 every limit met; 1 a limit failed or an item's device
// failed; 2 a plan refused (one line: file, line, key) or a usage error;
// 3 the report could not be written; 130/143 on SIGINT/SIGTERM, with the
// items finished so far kept in the report.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"

namespace app {

struct QualifyLimit {
  std::string figure;  // "lock_ms.p95"
  std::string op;      // "<=", ">=", "<", ">", "=="
  double value = 0;
  std::string text;    // as the plan wrote it
  bool holds(double measured) const;
};

struct QualifyItem {
  std::string name;   // unique in the plan; the files' stem
  std::string kind;   // threshold, lock_stats, soak, blindscan, registers, ber_curve, capture, symbol_rate_range, level_sweep
  int line = 0;       // the item's line in the plan
  std::vector<std::string> args;  // the child's mode options
  std::vector<QualifyLimit> limits;
};

struct QualifyPlan {
  std::string title;
  std::vector<QualifyItem> items;
};

// Reads and checks a plan; on a fault returns nullopt with one line
// "FILE:LINE: KEY: why".
std::optional<QualifyPlan> read_plan(const std::string& path, const std::string& text, std::string& error);

// A limit's text "FIGURE OP NUMBER", for an item of `kind`.
std::optional<QualifyLimit> parse_limit(const std::string& kind, const std::string& text, std::string& why);

int run_qualify(const Options& options, int argc, char** argv);

// --compare-reports DIR1 DIR2 ... --report=DIR: the figures of two or more
// report folders side by side, each module's pass/fail per limit and
// overall, as DIR/compare.csv and one self-contained DIR/compare.html, with
// their BER curves overlaid (DIR/compare.png). Exit status: 0 written; 2 a
// folder that is not a report, fewer than two, or a usage error; 3 the
// comparison could not be written.
int run_compare_reports(const Options& options, int argc, char** argv);

}  // namespace app
