/*
 * Tells the time and waits on either a steady real clock or a virtual nanosecond counter.
 * Microseconds, ticks and calendar seconds all derive from now_ns(), so they agree whichever clock
 * runs. A wait first offers its end time to the hook, then advances the clock to it.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {
namespace {

using steady = std::chrono::steady_clock;

struct ClockState {
  ClockKind kind = ClockKind::Real;
  uint64_t virtual_ns = 0;
  steady::time_point real_start = steady::now();
  long calendar_start = static_cast<long>(std::time(nullptr));
  WaitHook hook;
};

ClockState& state() {
  // Built on first use, so that code running before main can already ask for the time.
  static ClockState s;
  return s;
}

uint64_t real_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - state().real_start).count());
}

uint64_t now_ns() { return state().kind == ClockKind::Virtual ? state().virtual_ns : real_ns(); }

}  // namespace

void use_clock(ClockKind kind) { reset_clock(kind, static_cast<long>(std::time(nullptr))); }

ClockKind clock_kind() { return state().kind; }

// Restarts elapsed time at zero but leaves an installed wait hook in place.
void reset_clock(ClockKind kind, long calendar_start_s) {
  auto& s = state();
  s.kind = kind;
  s.virtual_ns = 0;
  s.real_start = steady::now();
  s.calendar_start = calendar_start_s;
}

uint64_t now_us() { return now_ns() / 1000; }

void advance_to(uint64_t t_us) {
  auto& s = state();
  const uint64_t t_ns = t_us * 1000;
  if (s.kind == ClockKind::Virtual) {
    if (t_ns > s.virtual_ns) s.virtual_ns = t_ns;
    return;
  }
  const uint64_t now = real_ns();
  if (t_ns > now) std::this_thread::sleep_for(std::chrono::nanoseconds(t_ns - now));
}

void wait_ms(int ms) {
  if (ms < 0) ms = 0;
  // The end is fixed before the hook runs, so time the hook uses counts towards the wait: from
  // 5000 µs, wait_ms(10) ends at 15000 even if the hook has advanced to 12000.
  const uint64_t until = now_us() + static_cast<uint64_t>(ms) * 1000;
  if (state().hook) state().hook(until);
  advance_to(until);
}

long calendar_seconds() { return state().calendar_start + static_cast<long>(now_ns() / 1000000000ULL); }

// Wraps to zero after 2^32 ms, about 49.7 days.
uint32_t tick_count() { return static_cast<uint32_t>(now_ns() / 1000000ULL); }

void bus_delay_pass() {
  auto& s = state();
  if (s.kind == ClockKind::Virtual) {
    s.virtual_ns += 100;
    return;
  }
  // A busy spin, never a sleep: the bus clock is built from these passes.
  const auto end = steady::now() + std::chrono::nanoseconds(100);
  while (steady::now() < end) {
  }
}

void port_access() {
  if (state().kind == ClockKind::Virtual) state().virtual_ns += 1000;
}

void set_wait_hook(WaitHook hook) { state().hook = std::move(hook); }

}  // namespace platform
