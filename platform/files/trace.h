// The text trace of a run (--trace): one line per event, prefixed with the
// clock time in microseconds. Written by the simulated bus monitor and the
// speaker; nothing is written while no sink is set.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

namespace trace_detail {
// A sink or a listener is set. Read on every simulated line change, so a
// plain flag rather than a call.
extern constinit bool live;
}  // namespace trace_detail

// The trace file; nullptr stops tracing. The caller keeps ownership.
void set_trace_sink(std::FILE* file);
inline bool tracing() { return trace_detail::live; }

// Writes "<t_us> <text>\n".
void trace_line(uint64_t t_us, const std::string& text);

// Lines written go to the listener as well (tests read the trace this way).
using TraceListener = void (*)(uint64_t t_us, const std::string& text);
void set_trace_listener(TraceListener listener);

}  // namespace platform
