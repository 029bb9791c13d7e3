#include "platform/runtime/clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

namespace platform {

namespace clock_detail {
constinit State state;
}  // namespace clock_detail

namespace {

using steady = std::chrono::steady_clock;
using clock_detail::state;

// Nanoseconds this thread has waited on a run queue (the second field of its
// schedstat); 0 where the kernel does not tell.
uint64_t preempted_ns() {
  const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[96];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  char* end = nullptr;
  std::strtoull(text, &end, 10);  // time on the processor
  if (end == text) return 0;
  const char* waited = end;
  const unsigned long long ns = std::strtoull(waited, &end, 10);
  return end == waited ? 0 : ns;
}

// What only the real clock, the calendar and the waits need; set up on first use.
struct Origins {
  steady::time_point real_start = steady::now();
  uint64_t preempted_at_start = preempted_ns();
  long calendar_start = static_cast<long>(std::time(nullptr));
  WaitHook hook;
  std::function<void()> work;  // for the next wait of at least work_min_ms
  int work_min_ms = 0;
  uint64_t jumped_ns = 0;  // what jump_to added to the real clock's reading
};

Origins& origins() {
  static Origins o;
  return o;
}

uint64_t elapsed_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - origins().real_start).count());
}

// The real clock's reading: the time passed, the jumps, plus the paced
// delays not yet slept.
uint64_t real_reading_ns() { return elapsed_ns() + origins().jumped_ns + state.owed_ns; }

// Sleeps until the real clock has caught up with its reading and with t_ns,
// so that the reading never goes back when the debt is cleared.
void pay_until(uint64_t t_ns) {
  const uint64_t target = std::max(t_ns, real_reading_ns());
  state.owed_ns = 0;
  const uint64_t now = elapsed_ns() + origins().jumped_ns;
  if (target > now) std::this_thread::sleep_for(std::chrono::nanoseconds(target - now));
}

}  // namespace

namespace clock_detail {

uint64_t real_us() { return real_reading_ns() / 1000; }
uint64_t real_ns() { return real_reading_ns(); }

void owe_ns(uint64_t ns) {
  state.owed_ns += ns;
  if (state.owed_ns >= kPaceSliceNs) pay_until(0);
}

void spin_ns(uint64_t ns) {
  const auto end = steady::now() + std::chrono::nanoseconds(ns);
  while (steady::now() < end) {
  }
}

}  // namespace clock_detail

void pace_bus_delays(bool on) {
  if (!on && state.owed_ns) pay_until(0);
  state.paced = on;
}

bool bus_delays_paced() { return state.paced; }

void use_clock(ClockKind kind) { reset_clock(kind, static_cast<long>(std::time(nullptr))); }

void reset_clock(ClockKind kind, long calendar_start_s) {
  auto& o = origins();
  state.kind = kind;
  state.virtual_ns = 0;
  state.owed_ns = 0;
  o.real_start = steady::now();
  o.preempted_at_start = preempted_ns();
  o.calendar_start = calendar_start_s;
  o.jumped_ns = 0;
}

void advance_to(uint64_t t_us) {
  const uint64_t t_ns = t_us * 1000;
  if (state.kind == ClockKind::Virtual) {
    if (t_ns > state.virtual_ns) state.virtual_ns = t_ns;
    return;
  }
  pay_until(t_ns);
}

void jump_to(uint64_t t_us) {
  const uint64_t t_ns = t_us * 1000;
  if (state.kind == ClockKind::Virtual) {
    if (t_ns > state.virtual_ns) state.virtual_ns = t_ns;
    return;
  }
  const uint64_t reading = real_reading_ns();
  if (t_ns > reading) origins().jumped_ns += t_ns - reading;
}

void wait_ms(int ms) {
  if (ms < 0) ms = 0;
  const uint64_t until = now_us() + static_cast<uint64_t>(ms) * 1000;
  auto& o = origins();
  if (o.work && ms >= o.work_min_ms) std::exchange(o.work, nullptr)();
  if (o.hook) o.hook(until);
  advance_to(until);
}

long calendar_seconds() {
  const uint64_t jumped = state.kind == ClockKind::Real ? origins().jumped_ns : 0;
  return origins().calendar_start + static_cast<long>((now_ns() - jumped) / 1000000000ULL);
}

uint64_t stopwatch_ns() {
  if (state.kind == ClockKind::Virtual) return state.virtual_ns;
  const uint64_t since_start = preempted_ns(), at_start = origins().preempted_at_start;
  const uint64_t preempted = since_start > at_start ? since_start - at_start : 0;
  const uint64_t elapsed = elapsed_ns();
  return elapsed - std::min(preempted, elapsed) + origins().jumped_ns + state.owed_ns;
}

uint32_t tick_count() { return static_cast<uint32_t>(stopwatch_ns() / 1000000ULL); }

void set_wait_hook(WaitHook hook) { origins().hook = std::move(hook); }

WorkInNextWait::WorkInNextWait(int min_ms, std::function<void()> work) {
  origins().work = std::move(work);
  origins().work_min_ms = min_ms;
}

WorkInNextWait::~WorkInNextWait() {
  if (auto work = std::exchange(origins().work, nullptr)) work();
}

}  // namespace platform
