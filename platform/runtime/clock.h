// The one clock everything that measures or waits asks: real (monotonic) or
// virtual (a counter advanced only by what the program does).
#pragma once
#include <cstdint>
#include <functional>

namespace platform {

enum class ClockKind { Real, Virtual };

// The clock's state. Constant-initialised, so the calls every port access and
// bus delay makes read it directly, with no first-use guard in between.
namespace clock_detail {
struct State {
  ClockKind kind = ClockKind::Real;
  uint64_t virtual_ns = 0;
  // Paced bus delays (see pace_bus_delays): the delay time not yet slept,
  // which the real clock's readings already include.
  bool paced = false;
  uint64_t owed_ns = 0;
};
extern constinit State state;
// The bus delay on the real clock: a busy spin up to entry time + ns.
void spin_ns(uint64_t ns);
// A paced bus delay: owed, and slept once enough is owed.
void owe_ns(uint64_t ns);
uint64_t real_us();
uint64_t real_ns();
}  // namespace clock_detail

// Selects the clock; call once at start-up, before anything is timed.
void use_clock(ClockKind kind);
inline ClockKind clock_kind() { return clock_detail::state.kind; }

// Clock time since the start of the run, microseconds.
inline uint64_t now_us() {
  const auto& s = clock_detail::state;
  return s.kind == ClockKind::Virtual ? s.virtual_ns / 1000 : clock_detail::real_us();
}

// The same in nanoseconds, for stamps finer than a bus phase (the VCD).
inline uint64_t now_ns() {
  const auto& s = clock_detail::state;
  return s.kind == ClockKind::Virtual ? s.virtual_ns : clock_detail::real_ns();
}

// Millisecond wait. Events due inside the wait (key-script shots and sim
// changes) run at their due time through the wait hook.
void wait_ms(int ms);

// Work fitted into a wait the program must make anyway: it runs as the next
// wait_ms of at least min_ms begins (the wait still ends when it would have,
// unless the work took longer), or when the scope ends if no such wait came.
// One at a time.
class WorkInNextWait {
 public:
  WorkInNextWait(int min_ms, std::function<void()> work);
  ~WorkInNextWait();
  WorkInNextWait(const WorkInNextWait&) = delete;
  WorkInNextWait& operator=(const WorkInNextWait&) = delete;
};

// Calendar time in whole seconds: the wall clock at start + elapsed clock time.
long calendar_seconds();

// Stopwatch tick counter (1 ms ticks) and the length of one tick in seconds.
// On the real clock it counts the time that passes less the time this thread
// stood ready to run while others had the processor: what the stopwatch
// times (the bus calibration) must not read a loaded machine as a slow bus.
// Time spent blocked in a port driver still counts.
uint32_t tick_count();
constexpr double tick_seconds = 0.001;
// The same count in nanoseconds, for timing passes too short for 1 ms ticks.
uint64_t stopwatch_ns();

// The bus delay of `passes` passes of 100 ns: on the real clock a busy spin to
// one deadline, entry time + passes x 100 ns, so that the cost of a clock
// read does not add up pass by pass (only a preemption past the deadline can
// still lengthen it; never a sleep or a yield: the bus clock is built from
// it); on the virtual clock one step forward.
inline void bus_delay(int passes) {
  if (passes <= 0) return;
  const uint64_t ns = static_cast<uint64_t>(passes) * 100;
  if (clock_detail::state.kind == ClockKind::Virtual)
    clock_detail::state.virtual_ns += ns;
  else if (clock_detail::state.paced)
    clock_detail::owe_ns(ns);
  else
    clock_detail::spin_ns(ns);
}

// Bus delays on the real clock where no wire is timed (the simulated module
// in the process): each delay is added to what the clock reads at once and
// slept in slices of at most kPaceSliceNs, instead of spun, so that a bench
// on the simulated module idles its processor between slices. Time stamps,
// the stopwatch and the waits see the same clock as a spun delay gives them,
// to within one slice. A port with a wire keeps its spun delays.
void pace_bus_delays(bool on);
bool bus_delays_paced();
inline constexpr uint64_t kPaceSliceNs = 1000000;

// One port register access: +1 µs on the virtual clock, nothing on the real one.
inline void port_access() {
  if (clock_detail::state.kind == ClockKind::Virtual) clock_detail::state.virtual_ns += 1000;
}

// Moves the clock forward to t (virtual: jump; real: sleep until then).
// Never moves it backwards.
void advance_to(uint64_t t_us);

// Moves the clock forward to t at once, on the real clock too: the real
// clock then reads as though the time had passed (stamps and due times as
// after a wait), while the calendar keeps to the wall clock. Never moves it
// backwards. For pauses nobody needs to sit through (platform/runtime/waits.h).
void jump_to(uint64_t t_us);

// Called by wait_ms with the wait's end time before the clock reaches it, so
// that the owner of timed events can run those due before then (each at its
// time, using advance_to). One hook at a time; empty to remove.
using WaitHook = std::function<void(uint64_t until_us)>;
void set_wait_hook(WaitHook hook);

// Test support: restart the clock at 0 with the given calendar start.
void reset_clock(ClockKind kind, long calendar_start_s = 0);

}  // namespace platform
