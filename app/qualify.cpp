// The plan runner: each item is the tool's own mode in a child process, so a
// mode's outputs, statuses and refusals are exactly what a user of that
// mode sees, and one item's fault cannot corrupt the next one's state.
#include "app/qualify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "app/plot.h"
#include "app/progress.h"
#include "app/threshold.h"
#include "charts/ber_chart.h"
#include "charts/plot.h"
#include "globals/settings.h"
#include "instrument/actions.h"
#include "merit/figures.h"

// Declared outside namespace app so that the name means the C library's variable; run_child copies
// the environment from it.
extern char** environ;

namespace app {
namespace {

using Mode = Options::Mode;
using json = nlohmann::ordered_json;

// What an item of a kind runs, and where its CSV and figures come from.
enum class Source { ThresholdCsv, Json, BlindscanCsv, Compare, PointsCsv };

// Ties a plan's kind to a child run. read_plan looks options up by mode_key and mode, while source
// decides both which output options run_qualify adds and how figures_of reads the result, so a
// change of source has to suit both places.
struct Kind {
  const char* name;
  Mode mode;
  const char* mode_key;      // the mode's own option, without "--"
  const char* default_arg;   // when the item leaves the mode's option out
  Source source;
  std::vector<std::string> figures;  // the names a limit may use ("x." a prefix)
};

// A static table, so pointers from find_kind stay good for the whole run. parse_limit checks
// limits against the figure names while the plan is read; a figure that figures_of makes but the
// table does not list cannot be limited.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k{
      {"threshold", Mode::Threshold, "threshold", "--threshold", Source::ThresholdCsv,
       {"threshold_loss_db", "loss_db.", "threshold_esn0_db.", "threshold_ebn0_db."}},
      {"lock_stats", Mode::LockStats, "lock-stats", "--lock-stats=20", Source::Json,
       {"tries", "locked", "success_rate", "lock_timeout_ms", "lock_ms."}},
      {"soak", Mode::Measure, "measure", "--measure=5", Source::Json,
       {"availability", "availability.", "locked", "lock_ms", "seconds", "passes", "rx_mhz", "offset_mhz.", "sr_msps",
        "snr_db.", "margin_db.", "ber.", "uncor", "efs", "agc1.", "agc2.", "lock_losses", "level_dbm."}},
      {"blindscan", Mode::Blindscan, "blindscan", "--blindscan", Source::BlindscanCsv, {"transponders"}},
      {"registers", Mode::Dump, "dump", "--dump", Source::Compare, {"differences"}},
      {"ber_curve", Mode::BerCurve, "ber-curve", "--ber-curve=4:10:0.5", Source::PointsCsv,
       {"points", "qef_esn0_db", "loss_db", "ber."}},
      {"capture", Mode::Capture, "capture", "--capture", Source::Json,
       {"capture.offset_mhz", "capture.ppm", "cells", "tries_per_cell", "tries", "locked", "lock_timeout_ms"}},
      {"symbol_rate_range", Mode::SrRange, "sr-range", "--sr-range=1:50:1", Source::Json,
       {"lowest_msps", "highest_msps", "rates", "locked", "lock_timeout_ms"}},
      {"level_sweep", Mode::LevelSweep, "level-sweep", "--level-sweep", Source::Json,
       {"steps", "from_dbm", "to_dbm", "step_db", "reads", "points", "calibrated_dbm.", "calibrated_span_db", "agc1."}},
  };
  return k;
}

// "threshold, lock_stats, ... or symbol_rate_range"
std::string kind_names() {
  std::string s;
  const auto& k = kinds();
  for (std::size_t i = 0; i < k.size(); ++i) s += std::string(i == 0 ? "" : i + 1 == k.size() ? " or " : ", ") + k[i].name;
  return s;
}

const Kind* find_kind(const std::string& name) {
  for (const Kind& k : kinds())
    if (name == k.name) return &k;
  return nullptr;
}

// Options the runner owns: its command line's, or the outputs it names.
const std::set<std::string>& runner_keys() {
  static const std::set<std::string> s{"port", "clock", "headless", "serve", "metrics", "bench-name", "help",
                                       "version", "web", "trace", "vcd", "qualify", "report", "png", "points", "log",
                                       "sweep-csv", "quiet", "plot", "shots", "scale", "level-out"};
  return s;
}

bool known_figure(const Kind& k, const std::string& f) {
  for (const std::string& name : k.figures) {
    // "loss_db." accepts "loss_db.3/4" but not "loss_db." alone. A name without a final dot has to
    // match whole, so "locked" does not accept "locked_ratio".
    if (name.back() == '.' ? f.starts_with(name) && f.size() > name.size() : f == name) return true;
  }
  return false;
}

std::string number_text(double d) {
  char b[32];
  // Fifteen digits give 0.1 back as "0.1", where seventeen would show the binary rounding; 4.0
  // becomes "4". The text goes into the child's options and into figure names such as "ber.4.5".
  std::snprintf(b, sizeof b, "%.15g", d);
  return b;
}

const OptionRow* find_option(const std::string& key) {
  for (const OptionRow& r : option_rows())
    if (r.name == "--" + key) return &r;
  return nullptr;
}

int line_of(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

}  // namespace

// A figure that was not measured arrives as NaN and fails its limit under any operator. The last
// line stands for "==", the one operator left of the five that parse_limit lets through.
bool QualifyLimit::holds(double m) const {
  if (std::isnan(m)) return false;
  if (op == "<=") return m <= value;
  if (op == ">=") return m >= value;
  if (op == "<") return m < value;
  if (op == ">") return m > value;
  return m == value;
}

// "lock_ms.p95 <= 300" gives the figure "lock_ms.p95", the operator "<=" and the value 300; the
// text is kept as written for the reports. The figure must belong to the item's kind, so a
// misspelt one is refused before anything runs.
std::optional<QualifyLimit> parse_limit(const std::string& kind, const std::string& text, std::string& why) {
  static const std::regex re(R"(^\s*([A-Za-z0-9_./]+)\s*(<=|>=|==|<|>)\s*([-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?)\s*$)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) {
    why = "expected FIGURE <= NUMBER (or >=, <, >, ==), not \"" + text + "\"";
    return std::nullopt;
  }
  const Kind* k = find_kind(kind);
  if (!k || !known_figure(*k, m[1].str())) {
    why = "no figure " + m[1].str() + " in a " + kind + " item";
    return std::nullopt;
  }
  return QualifyLimit{m[1].str(), m[2].str(), std::stod(m[3].str()), text};
}

// Turns the plan into items with ready option lists, or stops at the first fault with error set to
// "path:line: key: reason". The top-level keys are checked first, then each item's keys against
// the option table, then the item's options together through parse_options. No child is started
// here, so a fault in the last item is found before the first one runs.
std::optional<QualifyPlan> read_plan(const std::string& path, const std::string& text, std::string& error) {
  const auto fail = [&](int line, const std::string& key, const std::string& why) {
    error = path + ":" + std::to_string(line) + ": " + key + ": " + why;
    return std::nullopt;
  };
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    error = path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    return std::nullopt;
  }
  QualifyPlan plan;
  for (auto&& [key, node] : root) {
    const std::string k(key.str());
    if (k == "title") {
      if (!node.is_string()) return fail(line_of(node), k, "expected a string");
      plan.title = *node.value<std::string>();
    } else if (k == "item") {
      if (!node.is_array_of_tables()) return fail(line_of(node), k, "expected [[item]] tables");
    } else {
      return fail(line_of(node), k, "unknown key (title or [[item]])");
    }
  }
  const toml::array* items = root["item"].as_array();
  if (!items || items->empty()) return fail(1, "item", "the plan has no [[item]]");
  std::set<std::string> names;
  for (const toml::node& n : *items) {
    const toml::table& t = *n.as_table();
    QualifyItem item;
    item.line = line_of(n);
    const toml::node* kind_node = t.get("kind");
    if (!kind_node) return fail(item.line, "kind", "an item needs a kind (" + kind_names() + ")");
    // The kind is settled before the other keys are looked at, since the limits and the options
    // are checked against it.
    const Kind* kind = kind_node->is_string() ? find_kind(*kind_node->value<std::string>()) : nullptr;
    if (!kind) return fail(line_of(*kind_node), "kind", "expected " + kind_names());
    item.kind = kind->name;
    // Counted from 1: a blindscan that comes third is "3-blindscan" unless a name key replaces it.
    item.name = std::to_string(plan.items.size() + 1) + "-" + item.kind;
    bool has_mode_arg = false, has_compare = false;
    for (auto&& [key, v] : t) {
      const std::string k(key.str());
      const int line = line_of(v);
      if (k == "kind") continue;
      if (k == "name") {
        // The name becomes part of file names in the report folder, so the pattern keeps path
        // separators and dots out.
        static const std::regex ok("[A-Za-z0-9_-]{1,40}");
        if (!v.is_string()) return fail(line, k, "expected a string");
        item.name = *v.value<std::string>();
        if (!std::regex_match(item.name, ok)) return fail(line, k, "expected 1 to 40 letters, digits, '_' or '-'");
        continue;
      }
      if (k == "limits") {
        const toml::array* a = v.as_array();
        if (!a) return fail(line, k, "expected an array of strings such as [\"lock_ms.p95 <= 300\"]");
        for (const toml::node& l : *a) {
          if (!l.is_string()) return fail(line_of(l), k, "expected a string such as \"lock_ms.p95 <= 300\"");
          std::string why;
          const auto limit = parse_limit(item.kind, *l.value<std::string>(), why);
          if (!limit) return fail(line_of(l), k, why);
          item.limits.push_back(*limit);
        }
        continue;
      }
      const OptionRow* row = find_option(k);
      if (!row) return fail(line, k, "unknown key");
      if (runner_keys().count(k)) return fail(line, k, "is the runner's: give it on the command line, or leave it out");
      const bool own_mode = k == kind->mode_key;
      // Apart from the kind's own mode option, a key has to be an option with mode Tool whose mode
      // set includes this kind's mode. An option that selects another mode is thus refused.
      if (!own_mode && (row->mode != Mode::Tool || !(row->modes & only(kind->mode))))
        return fail(line, k, std::string("does not go with a ") + kind->name + " item");
      // Stays empty for an option written without a value. true gives "--key", false leaves the
      // option out, and lock-stats = 50 gives "--lock-stats=50".
      std::optional<std::string> value;
      bool present = true;
      if (v.is_boolean()) {
        if (row->takes != Takes::Nothing && !row->value_optional) return fail(line, k, "expected a value, not true or false");
        present = *v.value<bool>();
      } else if (row->takes == Takes::Nothing) {
        return fail(line, k, "expected true or false");
      } else if (v.is_integer()) {
        if (row->takes == Takes::Text || row->takes == Takes::Choice) return fail(line, k, "expected a string");
        value = std::to_string(*v.value<int64_t>());
      } else if (v.is_floating_point()) {
        if (row->takes != Takes::Decimal && row->takes != Takes::Own) return fail(line, k, row->takes == Takes::Whole ? "expected a whole number" : "expected a string");
        value = number_text(*v.value<double>());
      } else if (v.is_string()) {
        if (row->takes == Takes::Whole || row->takes == Takes::Decimal) return fail(line, k, "expected a number");
        value = *v.value<std::string>();
      } else {
        return fail(line, k, "expected a string, a number or true");
      }
      if (!present) continue;
      std::string why;
      // Checked singly here so that the message can name this key's line; clashes between options
      // are left to parse_options below.
      if (!check_option_value(*row, value, why)) return fail(line, k, why);
      item.args.push_back("--" + k + (value ? "=" + *value : ""));
      if (own_mode) has_mode_arg = true;
      if (k == "compare") has_compare = true;
    }
    // Something has to put the child into the kind's mode. The default also steps in when the plan
    // sets the mode's own key to false, since that adds no option.
    if (!has_mode_arg) item.args.insert(item.args.begin(), kind->default_arg);
    if (item.kind == "registers" && !has_compare)
      return fail(item.line, "compare", "a registers item needs compare = \"SETUP.cnf\"");
    // Two items of one name would write to the same CSV and PNG files. Default names are checked
    // too, as a given name may equal one.
    if (!names.insert(item.name).second) return fail(item.line, "name", "two items named " + item.name);
    // The options together, as the child's parser will see them.
    std::vector<std::string> a{"dmt31k"};
    a.insert(a.end(), item.args.begin(), item.args.end());
    if (kind->mode == Mode::LevelSweep) a.push_back("--level-out=calibration.csv");  // the runner names it
    // argv points into the strings of a, so a must not change from here until parse_options has
    // returned.
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    Options scratch;
    std::string why;
    if (!parse_options(static_cast<int>(argv.size()), argv.data(), scratch, why)) {
      // The parser's own prefix is 8 characters long; it goes because fail() puts the plan's path
      // and line in front.
      if (why.starts_with("dmt31k: ")) why.erase(0, 8);
      return fail(item.line, "item " + item.name, why);
    }
    plan.items.push_back(std::move(item));
  }
  return plan;
}

namespace {

// The two values the signal handler shares with the rest. g_signal keeps the last signal received,
// which ends the item loop and shapes the result; g_child is 0 while no child runs.
volatile sig_atomic_t g_signal = 0;
volatile pid_t g_child = 0;

// Records the signal and passes it on, so that the child can end its run too. It does nothing more
// because only async-signal-safe calls such as kill may be made here.
void on_signal(int sig) {
  g_signal = sig;
  if (g_child > 0) kill(g_child, sig);
}

struct ChildRun {
  int status = -1;  // exit status; -1 when it did not start or was killed
  int signal = 0;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, so callers see a missing file as one
// without content.
std::string slurp_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Set for an item's run: the runner's process id.
constexpr const char* kRunnerPidVariable = "DMT31K_RUNNER_PID";

// on_line: the child's progress lines, when given (the child then writes
// them to a pipe, not the terminal); called too every tenth of a second
// with an empty line, so the caller's line stays current.
ChildRun run_child(const std::string& argv0, const std::vector<std::string>& args, const std::string& scratch,
                   const std::function<void(const std::string&)>& on_line = {}) {
  // The child's stdout and stderr go to files that are read and removed once it has ended, so a
  // large output cannot fill a pipe and block it. The names depend on scratch alone; two children
  // with the same scratch must not run at once.
  const std::string out = scratch + ".stdout", err = scratch + ".stderr";
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the pipe's own descriptors out of the child, which gets the write end as
  // descriptor 3 instead. Without a pipe the run goes on, only without progress lines.
  if (on_line && pipe2(pipe_fds, O_CLOEXEC) != 0) pipe_fds[0] = pipe_fds[1] = -1;
  constexpr int kChildProgressFd = 3;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    // The runner may itself have been started with these variables. Its own copies are left out so
    // that the child finds one value of each, the one set here.
    if (!v.starts_with(std::string(kProgressFdVariable) + "=") && !v.starts_with(std::string(kRunnerPidVariable) + "="))
      env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(kRunnerPidVariable) + "=" + std::to_string(getpid()));
  if (pipe_fds[1] >= 0) {
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], kChildProgressFd);
    env_text.push_back(std::string(kProgressFdVariable) + "=" + std::to_string(kChildProgressFd));
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> a{argv0};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  ChildRun r;
  pid_t pid = 0;
  // Runs the same program file as the runner, whatever the path in argv0 or the working directory;
  // argv0 is only the name the child sees.
  const int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // While the runner held the write end open, read would not report the end of the pipe after the
  // child has gone.
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (rc != 0) {
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    r.err = std::string("cannot start: ") + std::strerror(rc);
    return r;
  }
  g_child = pid;
  if (g_signal) kill(pid, g_signal);  // arrived between the check and the spawn
  int ws = 0;
  if (pipe_fds[0] >= 0) {
    std::string pending;
    bool open = true;
    while (true) {
      pollfd p{pipe_fds[0], POLLIN, 0};
      // Waits up to 100 ms for progress text. Once the pipe has closed, poll would return at once
      // on each turn, so a 20 ms sleep takes its place until the child has ended.
      const int n = open ? poll(&p, 1, 100) : (usleep(20000), 0);
      if (n > 0) {
        char buf[1024];
        const ssize_t got = read(pipe_fds[0], buf, sizeof buf);
        if (got > 0) pending.append(buf, static_cast<std::size_t>(got));
        else if (got == 0) open = false;
        // Several lines may come in one read; only the newest complete one is shown. Text after
        // the last line end stays in pending until the rest of it arrives.
        std::string last;
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          last = pending.substr(0, nl);
          pending.erase(0, nl + 1);
        }
        if (!last.empty()) on_line(last);
      }
      on_line("");
      // Asked without blocking, so that the loop can go on reading and refreshing the caller's
      // line while the child runs.
      const pid_t w = waitpid(pid, &ws, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) break;
    }
    close(pipe_fds[0]);
  } else {
    // The handlers are installed without SA_RESTART, so a signal can break the wait off with
    // EINTR; the child still has to be waited for.
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
  }
  g_child = 0;
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
  r.out = slurp_file(out);
  r.err = slurp_file(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

// The value of "--key=VALUE" among an item's options.
std::optional<std::string> arg_value(const std::vector<std::string>& args, const std::string& key) {
  // Only the form with a value is found: a bare "--threshold" gives none, and the callers then use
  // their defaults.
  const std::string head = "--" + key + "=";
  for (const std::string& a : args)
    if (a.starts_with(head)) return a.substr(head.size());
  return std::nullopt;
}

double number_in(const std::optional<std::string>& text, double fallback) {
  if (!text) return fallback;
  char* end = nullptr;
  const double v = std::strtod(text->c_str(), &end);
  // Text after the number is ignored; no number at all, or an infinite or NaN one, gives the
  // fallback.
  return end != text->c_str() && std::isfinite(v) ? v : fallback;
}

// The values an "A:B:S" names.
double steps_in(const std::optional<std::string>& text, double fallback) {
  double a = 0, b = 0, step = 0;
  if (!text || std::sscanf(text->c_str(), "%lf:%lf:%lf", &a, &b, &step) != 3 || !(step > 0)) return fallback;
  // Both ends count: "4:10:0.5" is 6 / 0.5 + 1 = 13 values. abs lets a range run downwards, and
  // 1e-9 keeps a quotient such as 11.9999999999 from losing a step.
  return std::floor(std::abs(b - a) / step + 1e-9) + 1;
}

// What an item is expected to take, in seconds of clock time, from its
// options: the runner's first guess at the time left, before the items done
// show how fast this run goes.
double expected_clock_s(const QualifyItem& item) {
  // Rough figures that only feed the time left and decide no result. A threshold list with one
  // comma counts as two, 80 s; a ber_curve by default has 13 points, 52 s; a capture by default is
  // 0.3 * 15 * 15 * 5 = 337.5 s. Where the item leaves the option out, the fallbacks stand for the
  // mode's usual size.
  const auto& a = item.args;
  if (item.kind == "threshold") {
    const auto list = arg_value(a, "threshold");
    return 40.0 * (list ? static_cast<double>(std::count(list->begin(), list->end(), ',') + 1) : 1.0);
  }
  if (item.kind == "ber_curve") return 4.0 * steps_in(arg_value(a, "ber-curve"), 13);
  if (item.kind == "lock_stats") return 0.3 * number_in(arg_value(a, "lock-stats"), 20);
  if (item.kind == "soak") return 3.0 + number_in(arg_value(a, "measure"), 5);
  if (item.kind == "blindscan") return 10.0 + 0.02 * steps_in(arg_value(a, "blindscan"), 600);
  if (item.kind == "capture") {
    int nf = 15, ne = 15;
    if (const auto grid = arg_value(a, "capture-grid")) std::sscanf(grid->c_str(), "%dx%d", &nf, &ne);
    return 0.3 * nf * ne * number_in(arg_value(a, "capture-tries"), 5);
  }
  if (item.kind == "symbol_rate_range") return 0.3 * steps_in(arg_value(a, "sr-range"), 50);
  if (item.kind == "level_sweep") return 0.2 * steps_in(arg_value(a, "level-sweep"), 61);
  return 2.0;
}

// Wall seconds a clock second on the virtual clock, as the quick plan ran
// here: only the first guess, before the first item has run.
constexpr double kVirtualWallPerClockS = 0.001;

// "n of m" in a mode's progress line: how far it has come, 0 without one.
double fraction_in(const std::string& line) {
  // "12 of 48" gives 0.25. Only the first such pair in the line counts, and the clamp keeps a
  // count past its total at 1.
  static const std::regex re(R"(([0-9]+(?:\.[0-9]+)?) of ([0-9]+(?:\.[0-9]+)?))");
  std::smatch m;
  if (!std::regex_search(line, m, re)) return 0;
  const double n = std::stod(m[1].str()), of = std::stod(m[2].str());
  return of > 0 ? std::clamp(n / of, 0.0, 1.0) : 0;
}

std::string duration_text(double s) {
  // 3725 s gives "1h02m" and 59.7 s rounds to 60 and gives "1m00s"; under 10 s one decimal is
  // kept. A negative estimate shows as "0.0s".
  const long t = std::lround(std::max(0.0, s));
  char b[32];
  if (t >= 3600) std::snprintf(b, sizeof b, "%ldh%02ldm", t / 3600, t / 60 % 60);
  else if (t >= 60) std::snprintf(b, sizeof b, "%ldm%02lds", t / 60, t % 60);
  else if (s < 10) std::snprintf(b, sizeof b, "%.1fs", std::max(0.0, s));
  else std::snprintf(b, sizeof b, "%lds", t);
  return b;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// Splits at commas without regard to quotes, which suits plain cells only. An empty cell inside a
// row is kept, but one at the end is not: "a,,c" gives three cells and "a,b," gives two, so
// callers check a row's size before they index it.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l.empty()) continue;
    std::vector<std::string> cells;
    std::istringstream ls(l);
    for (std::string c; std::getline(ls, c, ',');) cells.push_back(c);
    rows.push_back(cells);
  }
  return rows;
}

// {"lock_ms": {"p95": 210}} becomes "lock_ms.p95" = 210, the form in which limits name a figure.
// Booleans count as 1 or 0; strings, nulls and arrays are left out.
void flatten(const json& j, const std::string& prefix, json& figures) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string key = prefix.empty() ? it.key() : prefix + "." + it.key();
    if (it->is_object()) flatten(*it, key, figures);
    else if (it->is_number()) figures[key] = it->get<double>();
    else if (it->is_boolean()) figures[key] = it->get<bool>() ? 1.0 : 0.0;
  }
}

// --dump --compare's lines "0x01 RCR: chip 0x00, file 0x17" (after the dump
// itself) as a CSV.
std::string differences_csv(const std::string& out) {
  static const std::regex re(R"((0x[0-9a-fA-F]{2}) ([^:\s]+): chip (0x[0-9a-fA-F]{2}), file (0x[0-9a-fA-F]{2})\s*)");
  std::string csv = "addr,register,chip,file\n";
  std::istringstream in(out);
  std::smatch m;
  // The whole line has to match, so the dump's own lines are passed over. The header is there even
  // without a difference, which the count in figures_of relies on.
  for (std::string l; std::getline(in, l);)
    if (std::regex_match(l, m, re)) csv += m[1].str() + "," + m[2].str() + "," + m[3].str() + "," + m[4].str() + "\n";
  return csv;
}

// The figures of one item from its mode's output.
json figures_of(const Kind& k, const std::string& out, int status, std::string& why) {
  // Reads the child's stdout by the kind's source. An output without usable rows leaves figures
  // out and sets no error; a limit on such a figure then fails because it has no value. why is set
  // only when JSON was expected and did not come.
  json f = json::object();
  switch (k.source) {
    case Source::ThresholdCsv: {
      const auto rows = csv_rows(out);
      if (rows.size() < 2) break;
      const auto& h = rows[0];
      // A missing column gets the index one past the header, so a row no longer than the header
      // fails the size test below and is skipped.
      const auto col = [&](const char* name) {
        return static_cast<std::size_t>(std::find(h.begin(), h.end(), name) - h.begin());
      };
      const std::size_t cr = col("cr"), loss = col("loss_db"), es = col("threshold_esn0_db"), eb = col("threshold_ebn0_db");
      double worst = -INFINITY;
      for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& r = rows[i];
        if (std::max({cr, loss, es, eb}) >= r.size()) continue;
        const double l = std::stod(r[loss]);
        // The item's one overall figure is the largest loss among its rows. It starts at minus
        // infinity, so that without a usable row no figure is made.
        worst = std::max(worst, l);
        f["loss_db." + r[cr]] = l;
        f["threshold_esn0_db." + r[cr]] = std::stod(r[es]);
        f["threshold_ebn0_db." + r[cr]] = std::stod(r[eb]);
      }
      if (std::isfinite(worst)) f["threshold_loss_db"] = worst;
      break;
    }
    case Source::Json: {
      // The false asks the parser for a discarded value instead of an exception, and that value is
      // not an object.
      const json j = json::parse(out, nullptr, false);
      if (!j.is_object()) {
        why = "its output is not JSON";
        break;
      }
      flatten(j, "", f);
      // Gives the ratio a short name, so that a limit can say "availability >= 0.99".
      if (f.contains("availability.locked_ratio")) f["availability"] = f["availability.locked_ratio"];
      if (k.mode == Mode::Capture) {
        // The reach under the names a plan's limits give it; the 95 % rate is the mode's constant.
        json c = json::object();
        if (f.contains("capture_mhz")) c["capture.offset_mhz"] = f["capture_mhz"];
        if (f.contains("tolerance_ppm")) c["capture.ppm"] = f["tolerance_ppm"];
        for (const char* key : {"cells", "tries_per_cell", "tries", "locked", "lock_timeout_ms"})
          if (f.contains(key)) c[key] = f[key];
        f = c;
      }
      // With a minimum of -60 and a maximum of -30 dBm the span is 30 dB.
      if (k.mode == Mode::LevelSweep && f.contains("calibrated_dbm.min") && f.contains("calibrated_dbm.max"))
        f["calibrated_span_db"] = f["calibrated_dbm.max"].get<double>() - f["calibrated_dbm.min"].get<double>();
      break;
    }
    case Source::PointsCsv: {
      // rx_mhz,cr,esn0_db,errors,bits,ber,bound,locked: each point's BER
      // (its bound where fewer than 100 errors were counted) by its Es/N0,
      // and the lowest Es/N0 from which every point up meets the QEF rate.
      const auto rows = csv_rows(out);
      std::vector<std::pair<double, double>> points;  // Es/N0, BER
      std::string cr;
      for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& r = rows[i];
        if (r.size() < 8) continue;
        // A point without lock has no usable BER; 0.5, the rate of pure guessing, takes its place,
        // so it counts as a bad point and not as a gap.
        const double esn0 = std::stod(r[2]), ber = r[7] == "1" ? std::stod(r[5]) : 0.5;
        cr = r[1];
        points.emplace_back(esn0, ber);
        // Rounded to hundredths so that a step sum such as 4.300000001 is still found under
        // "ber.4.3".
        f["ber." + number_text(std::round(esn0 * 100) / 100)] = ber;
      }
      f["points"] = static_cast<double>(points.size());
      std::sort(points.begin(), points.end());
      std::optional<double> qef;
      // Goes down from the highest Es/N0 and stops at the first point above the limit. If 5 dB
      // fails while 6 and 7 dB pass, the result is 6. If the highest point fails there is no
      // figure, and a good point below a bad one does not count.
      for (auto p = points.rbegin(); p != points.rend() && p->second <= merit::kQefBer; ++p) qef = p->first;
      if (qef) {
        f["qef_esn0_db"] = *qef;
        const merit::CodeRate rate = merit::parse_code_rate(cr);
        if (merit::known(rate)) f["loss_db"] = std::round((*qef - merit::qef_esn0_db(rate)) * 100) / 100;
      }
      break;
    }
    case Source::BlindscanCsv: {
      const auto rows = csv_rows(out);
      // One row is the header, so it is not counted.
      f["transponders"] = rows.empty() ? 0.0 : static_cast<double>(rows.size() - 1);
      break;
    }
    case Source::Compare: {
      (void)status;
      f["differences"] = static_cast<double>(csv_rows(differences_csv(out)).size() - 1);
      break;
    }
  }
  return f;
}

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  // Set by the digest call to the number of bytes written; each of them gives two hex digits.
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Takes three bytes to four characters. The bound is written i + 2 < size because size - 2 would
  // wrap for short input. The casts to unsigned char keep bytes from 0x80 up from spreading their
  // sign over the other bits. One or two bytes left over are padded with '=': "M" gives "TQ==".
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// Plan text, file names and child messages pass through here before they go into a page. The quote
// is replaced as well because the text also stands in attributes, which the pages write in double
// quotes.
std::string html(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o += c;
    }
  }
  return o;
}

std::string figure_text(const json& v) {
  // A limit whose figure was missing holds null as its measured value and shows as an empty cell.
  if (!v.is_number()) return "";
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v.get<double>());
  return b;
}

bool write_text(const std::filesystem::path& p, const std::string& s) {
  // Written beside the target and then renamed over it, so a reader finds the old file or the
  // complete new one. The inner block closes the file before the rename; a failed open shows up at
  // the flush.
  const std::filesystem::path tmp = p.string() + ".part";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << s;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, p, ec);
  return !ec;
}

// Builds the page from the results and from the CSV and PNG files in dir, which therefore have to
// be in place before it is called. The keys are read without a test for their presence, so
// run_qualify has to create them for an item before it runs. The pictures are embedded, so the
// page needs no other file to show them.
std::string page(const json& r, const std::filesystem::path& dir) {
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Qualification: " +
      html(r["identity"].get<std::string>()) +
      "</title>\n<style>body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse;margin:0.5em 0}"
      "td,th{border:1px solid #999;padding:2px 8px;text-align:left}td.pass{color:#060}td.fail{color:#b00;font-weight:bold}"
      "img{max-width:100%}</style></head><body>\n";
  h += "<h1>Qualification report</h1>\n<table id=\"identity\">\n";
  const auto row = [&](const char* k, const std::string& v) {
    h += "<tr><th>" + std::string(k) + "</th><td>" + html(v) + "</td></tr>\n";
  };
  row("identity", r["identity"].get<std::string>());
  row("chip ID", r["chip_id"].is_string() ? r["chip_id"].get<std::string>() : "not read");
  row("port", r["port"].get<std::string>());
  row("plan", r["plan"]["file"].get<std::string>() + (r["plan"]["title"].get<std::string>().empty() ? "" : " (" + r["plan"]["title"].get<std::string>() + ")"));
  row("plan SHA-256", r["plan"]["sha256"].get<std::string>());
  row("date", r["date"].get<std::string>());
  row("tool version", r["version"].get<std::string>());
  row("result", r["result"].get<std::string>());
  h += "</table>\n<h2>Summary</h2>\n<table id=\"summary\"><tr><th>item</th><th>figure</th><th>value</th><th>limit</th><th>result</th></tr>\n";
  for (const json& it : r["items"]) {
    const std::string name = it["name"].get<std::string>();
    // Figures shown with a limit are remembered, so that the loop below adds only the ones
    // without. A figure with two limits gets two rows.
    std::set<std::string> limited;
    for (const json& l : it["limits"]) {
      const std::string f = l["figure"].get<std::string>();
      limited.insert(f);
      const bool pass = l["pass"].get<bool>();
      h += "<tr class=\"figure\" data-item=\"" + html(name) + "\" data-figure=\"" + html(f) + "\"><td>" + html(name) +
           "</td><td>" + html(f) + "</td><td class=\"value\">" + figure_text(l["measured"]) + "</td><td>" +
           html(l["limit"].get<std::string>()) + "</td><td class=\"" + (pass ? "pass\">pass" : "fail\">FAIL") + "</td></tr>\n";
    }
    for (auto f = it["figures"].begin(); f != it["figures"].end(); ++f) {
      if (limited.count(f.key())) continue;
      h += "<tr class=\"figure\" data-item=\"" + html(name) + "\" data-figure=\"" + html(f.key()) + "\"><td>" +
           html(name) + "</td><td>" + html(f.key()) + "</td><td class=\"value\">" + figure_text(*f) +
           "</td><td></td><td></td></tr>\n";
    }
    if (it["status"] != "done")
      h += "<tr><td>" + html(name) + "</td><td colspan=\"3\">" + html(it["status"].get<std::string>()) +
           (it["error"].get<std::string>().empty() ? "" : ": " + html(it["error"].get<std::string>())) +
           "</td><td class=\"fail\">FAIL</td></tr>\n";
  }
  h += "</table>\n";
  for (const json& it : r["items"]) {
    const std::string name = it["name"].get<std::string>();
    h += "<h2 id=\"item-" + html(name) + "\">" + html(name) + " (" + html(it["kind"].get<std::string>()) + ")</h2>\n<p>" +
         html(it["status"].get<std::string>()) + ", " + (it["pass"].get<bool>() ? "pass" : "FAIL") + "; options: <code>" +
         html(it["options"].dump()) + "</code></p>\n";
    if (it["csv"].is_string()) {
      const auto rows = csv_rows(slurp_file((dir / it["csv"].get<std::string>()).string()));
      h += "<table class=\"data\">\n";
      // The header and the first 40 rows are shown; a CSV of 100 lines leaves 59, which the note
      // below counts.
      for (std::size_t i = 0; i < rows.size() && i < 41; ++i) {
        h += "<tr>";
        for (const std::string& c : rows[i]) h += (i == 0 ? "<th>" : "<td>") + html(c) + (i == 0 ? "</th>" : "</td>");
        h += "</tr>\n";
      }
      h += "</table>\n";
      if (rows.size() > 41) h += "<p>" + std::to_string(rows.size() - 41) + " more rows in " + html(it["csv"].get<std::string>()) + "</p>\n";
    }
    if (it["png"].is_string()) {
      const std::string png = slurp_file((dir / it["png"].get<std::string>()).string());
      if (!png.empty()) h += "<p><img alt=\"" + html(name) + "\" src=\"data:image/png;base64," + base64(png) + "\"></p>\n";
    }
  }
  h += "</body></html>\n";
  return h;
}

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

}  // namespace

// Makes a child end when its runner dies; without the variable that run_child sets, it does
// nothing. The parent is checked after prctl and not before, since a runner that died in between
// would send no signal. 143 is 128 + 15, the status of a run ended by SIGTERM.
void end_with_the_runner() {
  const char* text = std::getenv(kRunnerPidVariable);
  if (!text) return;
  // A kill, not a stop request: a run stuck in a step would never see one,
  // and its outputs are written whole or not at all.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != static_cast<pid_t>(std::strtol(text, nullptr, 10))) _exit(143);  // the runner is already gone
}

// Reads the plan, identifies the device, then runs the items one after the other and writes the
// reports after each. Returns 0 when all limits held, 1 when an item or the device read failed, 2
// for a plan it cannot use, 3 when the report folder or a report cannot be written, and 128 plus
// the signal when it was interrupted.
int run_qualify(const Options& o, int argc, char** argv) {
  // A plan is a regular file of a sane size: a FIFO or a device would hang the read.
  std::error_code size_ec;
  // file_size gives the largest possible number when it fails, so a file whose size cannot be read
  // is refused as well.
  if (!std::filesystem::is_regular_file(o.qualify) || std::filesystem::file_size(o.qualify, size_ec) > (1u << 20)) {
    std::fprintf(stderr, "dmt31k: --qualify: cannot read %s (a plan is a TOML file of at most 1 MiB)\n", o.qualify.c_str());
    return 2;
  }
  const std::string text = slurp_file(o.qualify);
  std::string error;
  const std::optional<QualifyPlan> plan = read_plan(o.qualify, text, error);
  if (!plan) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const std::filesystem::path dir = o.report_dir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "dmt31k: --report: cannot make %s (%s)\n", dir.c_str(), ec.message().c_str());
    return 3;
  }
  // The runner's own options (port, clock, seed, carriers) go to every child.
  std::vector<std::string> common;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // The runner's own two options would make the child a runner again, so they are left out.
    if (a.starts_with("--qualify=") || a.starts_with("--report=")) continue;
    common.emplace_back(a);
  }
  // No SA_RESTART is set, so a signal wakes poll, sleep and waitpid in run_child instead of
  // leaving them blocked.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const std::string scratch = (dir / ".child").string();
  const auto with_common = [&](std::vector<std::string> args) {
    args.insert(args.begin(), common.begin(), common.end());
    return args;
  };

  json r;
  r["tool"] = "dmt31k";
  const ChildRun ver = run_child(argv[0], {"--version"}, scratch);
  std::string version = first_line(ver.out);
  if (version.starts_with("dmt31k ")) version.erase(0, 7);
  r["version"] = version;
  r["port"] = o.port_text;
  bool device_ok = true;
  // The chip ID is the demodulator's register 0x00, read as --dump reads it.
  const ChildRun dump = run_child(argv[0], with_common({"--dump"}), scratch);
  static const std::regex id_re(R"((?:^|\n)00:\s*([0-9A-Fa-f]{2}))");
  std::smatch m;
  // m points into dump.out and is used again below for the identity, so dump must not be changed
  // or go out of scope before that.
  if (dump.status == 0 && std::regex_search(dump.out, m, id_re)) {
    r["chip_id"] = "0x" + m[1].str();
  } else {
    r["chip_id"] = nullptr;
    r["identity_error"] = first_line(dump.err);
    device_ok = g_signal != 0;  // an interrupted read is not a device fault
  }
  std::string port = o.port_text;
  // The identity is four fields parted by commas, so a comma inside the port text would add a
  // fifth.
  std::replace(port.begin(), port.end(), ',', '/');
  // The identity as the instrument's *IDN? gives it: the chip's ID and the
  // synthesizer the run's letters select, as each item's run takes them.
  std::string device = "unknown";
  if (r["chip_id"].is_string()) {
    gval_init();
    int bus_speed = 1;
    read_start_options(argc, argv, bus_speed);
    demod_name = std::stoi(m[1].str(), nullptr, 16);
    device = instrument::device_identity();
  }
  r["identity"] = "DMT31K," + device + "," + port + "," + version;
  r["plan"] = {{"file", o.qualify}, {"title", plan->title}, {"sha256", sha256_hex(text)}, {"text", text}};
  r["date"] = utc_now();
  r["command"] = std::vector<std::string>(argv, argv + argc);
  r["result"] = "running";  // every top-level key made before the items are referred to
  r["passed"] = false;
  r["items"] = json::array();
  // All items enter the report beforehand as "not run", so one that an interruption keeps from
  // starting is still listed, and page() finds each key it reads.
  for (const QualifyItem& item : plan->items) {
    json it;
    it["name"] = item.name;
    it["kind"] = item.kind;
    it["line"] = item.line;
    it["options"] = item.args;
    it["status"] = "not run";
    it["error"] = "";
    it["exit_status"] = nullptr;
    it["figures"] = json::object();
    it["limits"] = json::array();
    it["csv"] = nullptr;
    it["png"] = nullptr;
    it["pass"] = false;
    r["items"].push_back(it);
  }
  // results.json goes first, and the page is not tried if that fails. The result is set before
  // both, so the two files tell the same one.
  const auto write_report = [&](const std::string& result) {
    r["result"] = result;
    const bool ok = write_text(dir / "results.json", r.dump(2) + "\n") && write_text(dir / "report.html", page(r, dir));
    if (!ok) std::fprintf(stderr, "dmt31k: --report: cannot write in %s\n", dir.c_str());
    return ok;
  };
  // A device that could not be read makes the whole run fail, but the items are still run and
  // reported.
  bool all_pass = device_ok;
  start_progress(o.quiet);
  const bool progress_on = progress_shown();
  // The time left: each item's expected clock time (expected_clock_s), turned
  // into wall time at the rate the run has shown so far (wall time elapsed
  // over the clock time the finished items and the running one's done part
  // were expected to take); before any of that, one wall second a clock
  // second on the real clock and a guess for the virtual one.
  std::vector<double> expected;
  for (const QualifyItem& item : plan->items) expected.push_back(expected_clock_s(item));
  double expected_done = 0;
  const auto run_start = std::chrono::steady_clock::now();
  const double prior = o.uses_virtual_clock() ? kVirtualWallPerClockS : 1.0;
  for (std::size_t n = 0; n < plan->items.size() && !g_signal; ++n) {
    const QualifyItem& item = plan->items[n];
    const Kind& kind = *find_kind(item.kind);
    json& it = r["items"][n];
    std::string child_line;
    // Called with a progress line of the child, or with an empty one just to refresh the time
    // left; the last real line is kept and shown again.
    const auto show = [&](const std::string& line) {
      if (!line.empty()) child_line = line;
      const double part = fraction_in(child_line);
      const double done = expected_done + expected[n] * part;
      double total = 0;
      for (double e : expected) total += e;
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count();
      // With items expected at 40 and 22 s and the first half done after 10 s, done is 20, the
      // rate is 10 / 20 = 0.5, and (62 - 20) * 0.5 gives 21 s left. In the first half second the
      // ratio would jump about, so the prior is used until then.
      const double rate = done > 0 && elapsed >= 0.5 ? elapsed / done : prior;
      progress("qualify: item " + std::to_string(n + 1) + " of " + std::to_string(plan->items.size()) + ", " +
               item.name + (child_line.empty() ? "" : ": " + child_line) + "; about " +
               duration_text((total - done) * rate) + " left");
    };
    if (progress_on) show("");
    std::vector<std::string> args = with_common(item.args);
    const std::string csv = item.name + ".csv", png = item.name + ".png";
    bool csv_from_stdout = false;
    // Names the output files by item, so that reports and run_compare_reports find them. Where the
    // mode prints its table on stdout, the CSV is written from there after the run; the threshold
    // mode also saves its single points in a file of its own.
    switch (kind.source) {
      case Source::ThresholdCsv:
        args.push_back("--points=" + (dir / (item.name + "-points.csv")).string());
        args.push_back("--png=" + (dir / png).string());
        csv_from_stdout = true;
        break;
      case Source::Json:
        args.push_back((kind.mode == Mode::Measure ? "--log=" : "--points=") + (dir / csv).string());
        args.push_back("--png=" + (dir / png).string());
        // The calibration a level sweep makes is the item's too.
        if (kind.mode == Mode::LevelSweep) args.push_back("--level-out=" + (dir / (item.name + "-cal.csv")).string());
        break;
      case Source::BlindscanCsv:
      case Source::PointsCsv:
        args.push_back("--png=" + (dir / png).string());
        csv_from_stdout = true;
        break;
      case Source::Compare:
        csv_from_stdout = true;
        break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const ChildRun c = run_child(argv[0], args, scratch, progress_on ? std::function<void(const std::string&)>(show) : nullptr);
    // Counted as done whether the item passed or failed, since its time has been spent either way.
    expected_done += expected[n];
    it["wall_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    it["exit_status"] = c.status;
    const bool interrupted = g_signal != 0 || c.signal != 0 || c.status == 130 || c.status == 143;
    // Status 1 from a register comparison counts as a finished run, since it still yields the
    // differences figure; in other kinds it is a failure.
    const bool ran = c.status == 0 || (kind.source == Source::Compare && c.status == 1);
    if (interrupted && !ran) {
      it["status"] = "interrupted";
      break;
    }
    if (csv_from_stdout && ran && write_text(dir / csv, kind.source == Source::Compare ? differences_csv(c.out) : c.out))
      it["csv"] = csv;
    if (!csv_from_stdout && std::filesystem::exists(dir / csv)) it["csv"] = csv;
    if (std::filesystem::exists(dir / png)) it["png"] = png;
    std::string why;
    if (ran) it["figures"] = figures_of(kind, c.out, c.status, why);
    it["status"] = ran && why.empty() ? "done" : "failed";
    it["error"] = ran ? why : first_line(c.err);
    bool pass = ran && why.empty();
    for (const QualifyLimit& l : item.limits) {
      const json& f = it["figures"];
      // A missing figure is NaN here, so its limit fails; the report stores null for it.
      const double measured = f.contains(l.figure) && f[l.figure].is_number() ? f[l.figure].get<double>() : NAN;
      const bool holds = l.holds(measured);
      pass = pass && holds;
      // f refers to a member of it, so no new key may be added to it in this loop; "limits" was
      // made with the other keys before the run.
      it["limits"].push_back({{"figure", l.figure},
                              {"limit", l.text},
                              {"op", l.op},
                              {"value", l.value},
                              {"measured", std::isnan(measured) ? json(nullptr) : json(measured)},
                              {"pass", holds}});
    }
    it["pass"] = pass;
    all_pass = all_pass && pass;
    // Written after each item, so a run that is cut short leaves a report of what was done up to
    // then.
    if (!write_report("running")) return 3;
  }
  clear_progress();
  // Read once, so that the result, the passed flag and the exit status agree even if another
  // signal comes now.
  const int sig = g_signal;
  const std::string result = sig ? "interrupted" : all_pass ? "pass" : "fail";
  r["passed"] = !sig && all_pass;
  if (!write_report(result)) return 3;
  std::fprintf(stderr, "dmt31k: --qualify: %s (%s)\n", result.c_str(), (dir / "report.html").c_str());
  if (sig) return 128 + sig;
  return all_pass ? 0 : 1;
}

namespace {

struct Module {
  std::string dir;  // as given: the module's name in the comparison
  json r;           // its results.json
};

// A CSV cell: quoted when it holds a comma, a quote or a line break.
std::string csv_cell(const std::string& s) {
  // A quote inside a quoted cell is doubled: a"b becomes "a""b". Folder names and limit texts can
  // hold commas or quotes, which would shift the columns.
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// One line of the comparison: a figure of an item, in every module.
struct CompareRow {
  std::string item, figure, limit;
  std::vector<std::string> value, result;  // per module; result "pass", "fail" or "" (no limit)
};

// A row per item, figure and limit: modules held to different limits on one
// figure get a row each, so no module's verdict sits beside another's limit.
std::vector<CompareRow> compare_rows(const std::vector<Module>& mods) {
  // Collects rows in order of first appearance, so the first module sets the order and later ones
  // add what it lacks. The value and result lists have one place per module from the start; a
  // module without the figure keeps empty text there. The files may come from elsewhere, so
  // entries of an unexpected form are passed over.
  std::vector<CompareRow> rows;
  // The reference holds only until the next call, which may add a row and move the others; the
  // callers use it before that.
  const auto row_of = [&](const std::string& item, const std::string& figure, const std::string& limit) -> CompareRow& {
    for (CompareRow& r : rows)
      if (r.item == item && r.figure == figure && r.limit == limit) return r;
    rows.push_back({item, figure, limit, std::vector<std::string>(mods.size()), std::vector<std::string>(mods.size())});
    return rows.back();
  };
  for (std::size_t m = 0; m < mods.size(); ++m) {
    for (const json& it : mods[m].r["items"]) {
      if (!it.is_object() || !it.contains("name") || !it["name"].is_string()) continue;
      const std::string name = it["name"].get<std::string>();
      std::set<std::string> limited;
      if (it.contains("limits") && it["limits"].is_array())
        for (const json& l : it["limits"]) {
          if (!l.is_object() || !l.contains("figure") || !l["figure"].is_string()) continue;
          const std::string figure = l["figure"].get<std::string>();
          limited.insert(figure);
          CompareRow& r = row_of(name, figure, l.contains("limit") && l["limit"].is_string() ? l["limit"].get<std::string>() : "");
          if (l.contains("measured")) r.value[m] = figure_text(l["measured"]);
          // A limit without a readable pass flag counts as failed, so a damaged report cannot show
          // a pass.
          r.result[m] = l.contains("pass") && l["pass"].is_boolean() && l["pass"].get<bool>() ? "pass" : "fail";
        }
      if (it.contains("figures") && it["figures"].is_object())
        for (auto f = it["figures"].begin(); f != it["figures"].end(); ++f)
          if (!limited.count(f.key())) row_of(name, f.key(), "").value[m] = figure_text(*f);
    }
  }
  return rows;
}

std::string overall_of(const Module& m) {
  return m.r.contains("result") && m.r["result"].is_string() ? m.r["result"].get<std::string>() : "unknown";
}

std::string compare_csv(const std::vector<Module>& mods, const std::vector<CompareRow>& rows) {
  std::string s = "item,figure,limit";
  for (const Module& m : mods) s += "," + csv_cell(m.dir + " value") + "," + csv_cell(m.dir + " result");
  s += "\n";
  for (const CompareRow& r : rows) {
    s += csv_cell(r.item) + "," + csv_cell(r.figure) + "," + csv_cell(r.limit);
    for (std::size_t m = 0; m < mods.size(); ++m) s += "," + csv_cell(r.value[m]) + "," + r.result[m];
    s += "\n";
  }
  // Keeps the column count: item, figure and limit, then for each module an empty value cell and
  // its overall result.
  s += "overall,,";
  for (const Module& m : mods) s += ",," + csv_cell(overall_of(m));
  return s + "\n";
}

// Every threshold item's BER points of every module, one series per module,
// item and carrier, over the channel's curve.
bool draw_overlay(const std::vector<Module>& mods, const std::string& path) {
  charts::BerChart chart = ber_chart("BER against Es/N0, module by module");
  std::set<std::string> rates;
  for (const Module& m : mods)
    for (const json& it : m.r["items"]) {
      if (!it.is_object() || !it.contains("name") || !it["name"].is_string()) continue;
      const std::string kind = it.value("kind", "");
      if (kind != "threshold" && kind != "ber_curve") continue;
      const std::string name = it["name"].get<std::string>();
      // A threshold item keeps its points beside its rows; a curve's CSV is its points.
      const std::string file = name + (kind == "threshold" ? "-points.csv" : ".csv");
      // A folder without this file gives no rows and so adds no curve; the other modules are still
      // drawn.
      const auto rows = csv_rows(slurp_file((std::filesystem::path(m.dir) / file).string()));
      std::vector<charts::BerSeries> series;  // one per carrier and rate, in order of appearance
      for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& c = rows[i];  // rx_mhz,cr,esn0_db,errors,bits,ber,bound,locked
        if (c.size() < 7) continue;
        const std::string label = m.dir + ": " + name + " " + c[0] + " MHz " + c[1];
        // Rows of one carrier and code rate join one series even if they do not stand together in
        // the file.
        auto at = std::find_if(series.begin(), series.end(), [&](const charts::BerSeries& x) { return x.name == label; });
        if (at == series.end()) at = series.insert(series.end(), charts::BerSeries{label, {}});
        char* end = nullptr;
        const double esn0 = std::strtod(c[2].c_str(), &end);
        const double ber = std::strtod(c[5].c_str(), nullptr);
        // Leaves out points without a readable Es/N0 or with a BER that is zero, negative or not a
        // number.
        if (end == c[2].c_str() || !std::isfinite(esn0) || !(ber > 0)) continue;
        at->points.push_back({esn0, ber, c[6] == "1"});
        // insert reports whether the rate is new, so each code rate gets one threshold mark
        // however many modules and points share it.
        if (rates.insert(c[1]).second) chart.thresholds.emplace_back(merit::qef_esn0_db(merit::parse_code_rate(c[1])), c[1]);
      }
      for (auto& x : series) chart.series.push_back(std::move(x));
    }
  charts::draw_ber_chart(chart);
  return save_picture(path);
}

std::string compare_page(const std::vector<Module>& mods, const std::vector<CompareRow>& rows, const std::string& png) {
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Comparison of " +
      std::to_string(mods.size()) +
      " modules</title>\n<style>body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse;margin:0.5em 0}"
      "td,th{border:1px solid #999;padding:2px 8px;text-align:left}td.pass{color:#060}td.fail{color:#b00;font-weight:bold}"
      "img{max-width:100%}</style></head><body>\n<h1>Comparison of modules</h1>\n<table id=\"modules\">"
      "<tr><th>module</th><th>identity</th><th>plan</th><th>plan SHA-256</th><th>date</th><th>result</th></tr>\n";
  // Gives an empty text for a key that is missing or not a string, so an incomplete report still
  // gets its row.
  const auto text = [](const json& j, const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : ""; };
  for (const Module& m : mods) {
    const json plan = m.r.contains("plan") && m.r["plan"].is_object() ? m.r["plan"] : json::object();
    const std::string overall = overall_of(m);
    h += "<tr><td>" + html(m.dir) + "</td><td>" + html(text(m.r, "identity")) + "</td><td>" + html(text(plan, "file")) +
         "</td><td>" + html(text(plan, "sha256")) + "</td><td>" + html(text(m.r, "date")) + "</td><td class=\"" +
         html(overall) + "\">" + html(overall) + "</td></tr>\n";
  }
  h += "</table>\n<h2>Figures</h2>\n<table id=\"compare\"><tr><th>item</th><th>figure</th><th>limit</th>";
  for (const Module& m : mods) h += "<th>" + html(m.dir) + "</th><th>result</th>";
  h += "</tr>\n";
  // Also used for the last row, "overall", where the limit and the values are empty and the
  // results are the modules' own. The verdict serves as the cell's class; of these, the style
  // colours only "pass" and "fail".
  const auto cells = [&](const std::string& a, const std::string& b, const std::string& c, const std::vector<std::string>& v,
                         const std::vector<std::string>& res) {
    h += "<tr class=\"figure\" data-item=\"" + html(a) + "\" data-figure=\"" + html(b) + "\" data-limit=\"" + html(c) + "\"><td>" + html(a) + "</td><td>" +
         html(b) + "</td><td>" + html(c) + "</td>";
    for (std::size_t m = 0; m < mods.size(); ++m)
      h += "<td class=\"value\">" + html(v[m]) + "</td><td class=\"result " + res[m] + "\">" + html(res[m]) + "</td>";
    h += "</tr>\n";
  };
  for (const CompareRow& r : rows) cells(r.item, r.figure, r.limit, r.value, r.result);
  std::vector<std::string> overall;
  for (const Module& m : mods) overall.push_back(overall_of(m));
  cells("overall", "", "", std::vector<std::string>(mods.size()), overall);
  h += "</table>\n<h2>BER curves</h2>\n";
  if (!png.empty()) h += "<p><img alt=\"BER curves\" src=\"data:image/png;base64," + base64(png) + "\"></p>\n";
  else h += "<p>No BER curve could be drawn.</p>\n";
  return h + "</body></html>\n";
}

}  // namespace

// Reads and checks all the folders before it makes or writes anything, so a wrong one leaves no
// partial comparison. Returns 0 whatever the modules' verdicts are, 2 for input it cannot use and
// 3 when it cannot write.
int run_compare_reports(const Options& o, int argc, char** argv) {
  std::vector<Module> mods;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Any argument that is not empty and does not begin with "--" is taken as a report folder, and
    // its text as given heads the module's columns.
    if (arg.empty() || arg.starts_with("--")) continue;
    Module m{arg, json()};
    const std::filesystem::path file = std::filesystem::path(arg) / "results.json";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      std::fprintf(stderr, "dmt31k: --compare-reports: %s: not a report folder (no results.json)\n", arg.c_str());
      return 2;
    }
    m.r = json::parse(slurp_file(file.string()), nullptr, false);
    // The tool name tells a report from some other results.json. The items array is required here
    // because compare_rows and draw_overlay go through it without a test.
    if (m.r.is_discarded() || !m.r.is_object() || m.r.value("tool", "") != "dmt31k" || !m.r.contains("items") ||
        !m.r["items"].is_array()) {
      std::fprintf(stderr, "dmt31k: --compare-reports: %s: not a report folder (results.json is not a report's)\n", arg.c_str());
      return 2;
    }
    mods.push_back(std::move(m));
  }
  if (mods.size() < 2) {
    std::fprintf(stderr, "dmt31k: --compare-reports needs two or more report folders\n");
    return 2;
  }
  const std::filesystem::path dir(o.report_dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "dmt31k: --compare-reports: %s: %s\n", o.report_dir.c_str(), ec.message().c_str());
    return 3;
  }
  const auto rows = compare_rows(mods);
  const std::string png_path = (dir / "compare.png").string();
  // A picture that cannot be saved does not stop the comparison: the page then says that no curve
  // could be drawn, and the tables are still written.
  const std::string png = draw_overlay(mods, png_path) ? slurp_file(png_path) : std::string();
  if (!write_text(dir / "compare.csv", compare_csv(mods, rows)) ||
      !write_text(dir / "compare.html", compare_page(mods, rows, png))) {
    std::fprintf(stderr, "dmt31k: --compare-reports: %s: cannot write the comparison\n", o.report_dir.c_str());
    return 3;
  }
  std::fprintf(stderr, "dmt31k: --compare-reports: %zu modules (%s)\n", mods.size(), (dir / "compare.html").c_str());
  return 0;
}

}  // namespace app
