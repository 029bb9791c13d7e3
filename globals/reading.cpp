#include "globals/reading.h"

#include <utility>
#include <vector>

#include "globals/data_out.h"
#include "globals/settings.h"
#include "platform/runtime/clock.h"

namespace reading {
namespace {

struct State {
  Reading cells;
  Reading latest;
  std::uint64_t passes = 0;
  std::uint64_t begun = 0;
  std::vector<std::pair<int, std::function<void(const Reading&)>>> watchers;
  int next_id = 1;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

const Reading& latest() { return state().latest; }

std::uint64_t passes() { return state().passes; }

void pass_begun() { ++state().begun; }
std::uint64_t passes_begun() { return state().begun; }

int watch(std::function<void(const Reading&)> fn) {
  auto& s = state();
  s.watchers.emplace_back(s.next_id, std::move(fn));
  return s.next_id++;
}

void unwatch(int id) {
  auto& w = state().watchers;
  std::erase_if(w, [id](const auto& entry) { return entry.first == id; });
}

Reading now(double t_s) {
  Reading r = state().cells;
  r.t_s = t_s;
  if (err_sw == 0) {
    r.uncor = r.efs = kEmpty;
  } else {
    r.ber = kEmpty;
  }
  return r;
}

Reading& cells() { return state().cells; }

void pass_done() {
  auto& s = state();
  s.latest = now(static_cast<double>(platform::now_us()) / 1e6);
  ++s.passes;
  const auto watchers = s.watchers;  // a watcher may unwatch itself
  for (const auto& [id, fn] : watchers) fn(s.latest);
  data_out::pass_done();
}

}  // namespace reading
