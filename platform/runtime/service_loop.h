// Network services (the instrument port, a metrics page) served from the
// tool's own waits: every key poll, key read and millisecond wait gives them a
// turn, so nothing of theirs runs in the middle of a bus transaction and no
// thread touches the tool's state.
//
// The tool's waits (platform/runtime/waits.h) take the turns: every key
// poll and key read, and every millisecond wait once the keyboard has handed
// in its inputs (a window, a key script, or run_unattended).
//
// A turn: each service adds the descriptors it wants watched, one poll()
// covers them all (and the stop pipe of end_run_on_signals), then each service
// handles its ready descriptors. While a window is open the wait is cut into
// short slices with the window's events handled between them, so it stays
// responsive.
//
// A turn taken from a key poll or a key read is "at rest": the tool waits for
// a person, no sequence of transactions is half done. Work that touches the
// bus (a tuning, a register read) belongs there; a service keeps it until
// then. A service's own work may wait (wait_ms): the turns nested in it serve
// the other services, never at rest, and the working one only when it says
// it can be re-entered (answering its other clients what needs no bus);
// turns nested deeper only wait.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class Service {
 public:
  virtual ~Service() = default;
  // Appends the descriptors to watch this turn.
  virtual void watch(std::vector<pollfd>& fds) = 0;
  // Clock time by which it wants a turn even without input; UINT64_MAX: none.
  virtual uint64_t next_due_us() const { return UINT64_MAX; }
  // Its own descriptors of this turn, in the order watch added them, with
  // revents set (all zero when the turn ended by time).
  virtual void serve(const pollfd* fds, std::size_t count) = 0;
  // Whether its serve may be called again from a wait inside its own serve.
  virtual bool reentrant() const { return false; }
};

void add_service(Service* service);
void remove_service(Service* service);
// True while services are registered or signals end the run (a run that
// waits for outside input even without a window).
bool serving();

// One turn, waiting for input at the latest until clock time until_us (the
// virtual clock never waits: the turn only looks).
void service_turn(uint64_t until_us);

// Marks the turns taken inside it as at rest (see above).
class RestScope {
 public:
  RestScope();
  ~RestScope();
  RestScope(const RestScope&) = delete;
  RestScope& operator=(const RestScope&) = delete;
};
bool at_rest();

// SIGINT and SIGTERM end the run as closing the window does (end_run(0)) at
// the next turn: the signal (caught by platform/signals) only wakes the loop.
void end_run_on_signals();

}  // namespace platform
