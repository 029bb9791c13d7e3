// The one clock everything that measures or waits asks: real (monotonic) or
// virtual (a counter advanced only by what the program does).
#pragma once
#include <cstdint>
#include <functional>

namespace platform {

enum class ClockKind { Real, Virtual };

// Selects the clock; call once at start-up, before anything is timed.
void use_clock(ClockKind kind);
ClockKind clock_kind();

// Clock time since the start of the run, microseconds.
uint64_t now_us();

// Millisecond wait. Events due inside the wait (key-script shots and sim
// changes) run at their due time through the wait hook.
void wait_ms(int ms);

// Calendar time in whole seconds: the wall clock at start + elapsed clock time.
long calendar_seconds();

// Stopwatch tick counter (1 ms ticks) and the length of one tick in seconds.
uint32_t tick_count();
constexpr double tick_seconds = 0.001;

// One pass of the bus delay loop: 100 ns busy spin (real) or +100 ns (virtual).
void bus_delay_pass();

// One port register access: +1 µs on the virtual clock, nothing on the real one.
void port_access();

// Moves the clock forward to t (virtual: jump; real: sleep until then).
// Never moves it backwards.
void advance_to(uint64_t t_us);

// Called by wait_ms with the wait's end time before the clock reaches it, so
// that the owner of timed events can run those due before then (each at its
// time, using advance_to). One hook at a time; empty to remove.
using WaitHook = std::function<void(uint64_t until_us)>;
void set_wait_hook(WaitHook hook);

// Test support: restart the clock at 0 with the given calendar start.
void reset_clock(ClockKind kind, long calendar_start_s = 0);

}  // namespace platform
