// SIGINT, SIGTERM and SIGHUP, caught once for the whole run. The handler only notes
// the signal (and wakes whoever polls stop_signal_fd()); the run looks at it
// at its next step: a no-UI mode stops with what it has, a window run ends
// as closing the window does (the keyboard's watches, platform/screen/keyboard.h;
// the service loop polls stop_signal_fd()).
#pragma once

namespace platform {

// Installs the handler for SIGINT, SIGTERM and SIGHUP (restarting interrupted system
// calls, so that a write in progress completes). Idempotent.
void catch_stop_signals();

// The signal caught so far (SIGINT, SIGTERM or SIGHUP), 0 when none.
int stop_signal();

// Readable once a signal has been caught; -1 before catch_stop_signals().
int stop_signal_fd();

// The exit status a shell expects after the caught signal (128 + number),
// or status when none was caught.
int status_after_signal(int status);

// A reader of stdout that goes away (`| head`, `| true`) no longer ends the
// run: what it prints from then on is dropped, its files are written whole,
// and stdout_closed() turns true (the run then ends with 141, as a shell
// shows a broken pipe). Writes to other pipes fail with EPIPE instead.
void survive_closed_stdout();
bool stdout_closed();

// "SIGINT", "SIGTERM", "SIGHUP" (or "" when none was caught).
const char* stop_signal_name();

}  // namespace platform
