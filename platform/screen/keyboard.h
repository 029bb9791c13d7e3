// The keyboard as the tool reads it: a byte stream of PC key codes. Ordinary
// keys give their character code (8 Backspace, 9 Tab, 13 Enter, 27 Esc, 32
// Space, printable ASCII); an extended key gives 0 and then its scan code.
//
// Bytes come from key sources: the window (SDL key and text events), a key
// script, or a test. Reading or polling the keyboard also gives the sources
// their turn: the window handles its events and presents the screen, the key
// script runs what has become due.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

// ---- What the tool calls ----

// Blocking read of one byte, no echo. With nothing offered it waits for the
// next input: the window's events, or the next due time of the key script
// (the virtual clock jumps there; the real clock sleeps until then).
int key_read();
// Non-zero while a byte is waiting; never consumes it.
int key_pending();

// ---- Scan codes of the extended keys ----
namespace scan {
inline constexpr uint8_t kF1 = 59;  // F1..F10 are 59..68
inline constexpr uint8_t kHome = 71;
inline constexpr uint8_t kUp = 72;
inline constexpr uint8_t kPgUp = 73;
inline constexpr uint8_t kLeft = 75;
inline constexpr uint8_t kRight = 77;
inline constexpr uint8_t kEnd = 79;
inline constexpr uint8_t kDown = 80;
inline constexpr uint8_t kPgDn = 81;
inline constexpr uint8_t kIns = 82;
inline constexpr uint8_t kDel = 83;
inline constexpr uint8_t kF11 = 133;
inline constexpr uint8_t kF12 = 134;
// A mouse click (not a PC key): 0 then this code, its position from take_click.
inline constexpr uint8_t kClick = 240;
}  // namespace scan

// ---- What the sources use ----

inline constexpr uint64_t kNever = UINT64_MAX;

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Run what is due at the current clock time (may offer bytes).
  virtual void poll() = 0;
  // Clock time of the next thing this source will do by itself; kNever when
  // nothing is scheduled (waiting for its bytes to be read, or finished).
  virtual uint64_t next_due_us() const { return kNever; }
  // True for a source whose input comes from outside at any moment (a window).
  virtual bool interactive() const { return false; }
  // Interactive sources: wait for input, at the latest until clock time until_us.
  virtual void idle(uint64_t /*until_us*/) {}
  // One byte this source offered has been read.
  virtual void key_taken() {}
  // A key read waits with nothing offered (a source may answer it).
  virtual void read_waiting() {}
};

// Sources are polled in the order they were attached. The keyboard hands
// them to the tool's waits (platform/runtime/waits.h), so that millisecond
// waits give the sources their turn, beside the network services'.
void attach_key_source(KeySource* source);
// Installs that wait hook without a source.
void hook_waits();

// A run nobody watches (headless, no key script, serving): the first key read
// that waits is answered by itself (the diagnosis's "press any key"); the
// reads after it wait for ever, serving.
void run_unattended();
// Whether run_unattended() was called: nobody watches the diagnosis, so the
// start-up may take the quick bus calibration.
bool unattended();
void detach_key_source(KeySource* source);

// SIGINT and SIGTERM (platform/signals), looked at in every key poll. A window
// or key-script run: the next poll after a signal ends the run with
// platform::end_run(0), as closing the window does.
void end_run_on_stop_signal();
// A no-UI run: the next poll after a signal finds one key pending (once), so
// that loops that run until a key is pending stop there.
void key_on_stop_signal();

// A click at screen position (x, y): offers 0, scan::kClick and keeps the
// position for take_click, in order.
void offer_click(int x, int y, KeySource* from = nullptr);
// The position of the oldest click read and not yet taken; false when none.
bool take_click(int* x, int* y);
// Puts bytes before everything waiting (what a click stands for).
void push_keys_front(std::string_view bytes);

// Appends a byte to the stream; from = the source to tell when it is read.
void offer_key(uint8_t byte, KeySource* from = nullptr);

// Called when a key read can never be answered (no window, no script, nothing
// offered). The default prints a line on stderr and aborts; tests may install
// one that throws to leave a loop that has no other exit.
void set_starved_handler(std::function<void()> handler);

// Test support: offer raw bytes ("\0H" is Up) as if typed.
void push_keys_for_test(std::string_view bytes);

}  // namespace platform
