// The one line of progress a long no-UI run shows on stderr while stderr is
// a terminal: rewritten in place, at most ten times a second of real time,
// and wiped before anything else is printed there. Nothing at all when
// stderr is a file or a pipe, or with --quiet, so that logs stay clean.
#pragma once
#include <string>

namespace app {

// Set by a plan runner for each item it runs: the file descriptor of a pipe
// that takes the item's progress lines in place of the terminal.
inline constexpr const char* kProgressFdVariable = "DMT31K_PROGRESS_FD";

// Switches the line on for this run: only when stderr is a terminal and not quiet.
void start_progress(bool quiet);
bool progress_shown();

// The text of the line now; skipped when the last one is under 100 ms old.
void progress(const std::string& text);

// Wipes the line (before other stderr output, and at the end).
void clear_progress();

}  // namespace app
