#include "platform/runtime/waits.h"

#include <algorithm>
#include <deque>

#include "platform/runtime/clock.h"
#include "platform/runtime/service_loop.h"

namespace platform {
namespace {

Inputs* g_inputs = nullptr;
bool g_skip_pauses = false;

// A window's events wait at most this long while the services are polled.
constexpr uint64_t kWindowSliceUs = 5000;

uint64_t next_due() { return g_inputs ? g_inputs->next_due_us() : UINT64_MAX; }

bool interactive() { return g_inputs && g_inputs->interactive(); }

// Inside a millisecond wait: every timed event due before the wait ends runs
// at its own time, and a window stays responsive throughout.
void wait_hook(uint64_t until_us) {
  while (true) {
    look_around();
    const uint64_t due = next_due();
    const uint64_t t = std::min(until_us, due);
    if (outside_can_answer()) {
      idle_until(t);
      if (clock_kind() == ClockKind::Real && now_us() < t) continue;  // woken by input
    }
    if (!advance_towards(t)) continue;
    if (due > until_us) return;  // events due at the very end run too
  }
}

}  // namespace

void set_inputs(Inputs* inputs) {
  g_inputs = inputs;
  set_wait_hook(wait_hook);
}

void look_around() {
  if (g_inputs) g_inputs->poll();
  if (serving()) service_turn(0);  // only what is ready, no wait
}

bool outside_can_answer() { return interactive() || serving(); }

void idle_until(uint64_t t) {
  if (!serving()) {
    if (g_inputs) g_inputs->idle(t);
    return;
  }
  if (!interactive()) {
    service_turn(t);
    return;
  }
  const uint64_t now = now_us();
  service_turn(clock_kind() == ClockKind::Virtual ? now : std::min(t, now + kWindowSliceUs));
  g_inputs->idle(now_us());  // its events and presenting, without waiting
}

// In place and never moved: a deque keeps its elements where they are.
std::deque<RestScope>& person_waits() {
  static std::deque<RestScope> waits;
  return waits;
}

PersonWait::PersonWait() { person_waits().emplace_back(); }
PersonWait::~PersonWait() { person_waits().pop_back(); }

void skip_pauses(bool on) { g_skip_pauses = on; }

void pause_ms(int ms) {
  if (!g_skip_pauses || clock_kind() != ClockKind::Real) {
    wait_ms(ms);
    return;
  }
  const uint64_t until = now_us() + static_cast<uint64_t>(std::max(ms, 0)) * 1000;
  while (true) {
    const uint64_t due = next_due();
    const uint64_t t = due > now_us() ? std::min(until, due) : until;
    jump_to(t);
    wait_ms(0);  // what is due by now runs, the services take a turn
    if (t >= until) return;
  }
}

bool advance_towards(uint64_t t) {
  constexpr uint64_t kSliceUs = 100000;
  if (clock_kind() == ClockKind::Real) {
    const uint64_t now = now_us();
    if (t > now + kSliceUs) {
      advance_to(now + kSliceUs);
      return false;
    }
  }
  advance_to(t);
  return true;
}

}  // namespace platform
