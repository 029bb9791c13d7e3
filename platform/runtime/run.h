// Ending the run from anywhere (closed window, end of a key script): the
// registered clean-ups run in reverse order (release the port, close the
// surface, flush trace files), then the process exits with the status (3
// instead when an output failed, see platform/files/output.h).
#pragma once
#include <functional>

namespace platform {

void at_end_of_run(std::function<void()> cleanup);
[[noreturn]] void end_run(int status);
// Runs the clean-ups without exiting (a normal return from main).
void run_cleanups();

}  // namespace platform
