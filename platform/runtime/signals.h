// SIGINT and SIGTERM, caught once for the whole run. The handler only notes
// the signal (and wakes whoever polls stop_signal_fd()); the run looks at it
// at its next step: a no-UI mode stops with what it has, a window run ends
// as closing the window does (the keyboard's watches, platform/screen/keyboard.h;
// the service loop polls stop_signal_fd()).
#pragma once

namespace platform {

// Installs the handler for SIGINT and SIGTERM (restarting interrupted system
// calls, so that a write in progress completes). Idempotent.
void catch_stop_signals();

// The signal caught so far (SIGINT or SIGTERM), 0 when none.
int stop_signal();

// Readable once a signal has been caught; -1 before catch_stop_signals().
int stop_signal_fd();

// The exit status a shell expects after the caught signal (128 + number),
// or status when none was caught.
int status_after_signal(int status);

// "SIGINT", "SIGTERM" (or "" when none was caught).
const char* stop_signal_name();

}  // namespace platform
