// The tool's waits: a millisecond wait, a key poll and a key read each look
// at what comes from outside the program while it waits, in one loop: the
// inputs (a window, a key script, a caught signal, as the keyboard gathers
// them) and the network services (platform/runtime/service_loop.h). The
// keyboard hands its inputs in here and asks this loop to wait; it never
// reaches the services itself, nor they it.
//
// A window's events are waited on in short slices with a turn of the
// services before each, so that both stay responsive; the virtual clock
// never waits for outside input, it only looks.
#pragma once
#include <cstdint>

namespace platform {

// What a wait looks at besides the services.
class Inputs {
 public:
  virtual ~Inputs() = default;
  // Everything that is ready at the current clock time, without waiting.
  virtual void poll() = 0;
  // Clock time of the next timed input (a key script's next line); UINT64_MAX: none.
  virtual uint64_t next_due_us() const = 0;
  // Whether input can come from outside at any moment (a window).
  virtual bool interactive() const = 0;
  // With interactive(): the window's events and presenting, waiting for them
  // at the latest until clock time until_us.
  virtual void idle(uint64_t until_us) = 0;
};

// Installs the inputs and the clock's wait hook that serves them. One set at
// a time; it stays installed for the run.
void set_inputs(Inputs* inputs);

// The inputs, then the services that are ready: no wait.
void look_around();
// Whether a wait can end by outside input: a window, or services listening.
bool outside_can_answer();
// Waits for outside input until clock time t: the window's events and the
// services, each in its turn.
void idle_until(uint64_t t);
// A key poll or a key read: the tool waits for a person, no sequence of
// transactions is half done, so the services' turns taken inside it are at
// rest (platform/runtime/service_loop.h).
class PersonWait {
 public:
  PersonWait();
  ~PersonWait();
  PersonWait(const PersonWait&) = delete;
  PersonWait& operator=(const PersonWait&) = delete;
};

// A pause that only paces what a person reads (the start-up's diagnosis
// lines): a millisecond wait. With skip_pauses(true) on the real clock it
// takes no real time: the clock jumps over it (jump_to), stopping at each
// timed input due inside it, and the services get their turns without
// waiting; stamps and key-script times read as after a paced pause. Only
// tests on the simulated module, which needs no time to settle, skip them.
void pause_ms(int ms);
void skip_pauses(bool on);

// Moves the clock towards t; on the real clock at most 100 ms at a time, so
// that the inputs (a caught signal among them) are looked at during a long
// wait. True once t is reached.
bool advance_towards(uint64_t t);

}  // namespace platform
