/*
 * Sends each trace line to a file, a listener or both, whichever is set.
 */
#include "platform/trace.h"

#include "platform/output.h"

namespace platform {
namespace {
std::FILE* g_sink = nullptr;
TraceListener g_listener = nullptr;
}  // namespace

void set_trace_sink(std::FILE* file) { g_sink = file; }

bool tracing() { return g_sink != nullptr || g_listener != nullptr; }

void set_trace_listener(TraceListener listener) { g_listener = listener; }

void trace_line(uint64_t t_us, const std::string& text) {
  // A failed write drops only the file; the listener still gets this line and later ones.
  if (g_sink &&
      !output_written(g_sink, std::fprintf(g_sink, "%llu %s\n", static_cast<unsigned long long>(t_us), text.c_str())))
    g_sink = nullptr;  // named once; the run goes on without its trace
  if (g_listener) g_listener(t_us, text);
}

}  // namespace platform
