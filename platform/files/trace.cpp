/*
 * Sends each trace line to a file, a listener or both. The two setters and the failed-write path
 * all recompute one shared flag from the two pointers, so a caller can test it cheaply first.
 */
#include "platform/files/trace.h"

#include "platform/files/output.h"

namespace platform {
namespace trace_detail {
constinit bool live = false;
}  // namespace trace_detail

namespace {
std::FILE* g_sink = nullptr;
TraceListener g_listener = nullptr;

void update_live() { trace_detail::live = g_sink != nullptr || g_listener != nullptr; }
}  // namespace

void set_trace_sink(std::FILE* file) {
  g_sink = file;
  update_live();
}

void set_trace_listener(TraceListener listener) {
  g_listener = listener;
  update_live();
}

void trace_line(uint64_t t_us, const std::string& text) {
  if (g_sink &&
      !output_written(g_sink, std::fprintf(g_sink, "%llu %s\n", static_cast<unsigned long long>(t_us), text.c_str())))
  {
    g_sink = nullptr;  // named once; the run goes on without its trace
    update_live();
  }
  // The listener still gets the line whose write to the sink has just failed.
  if (g_listener) g_listener(t_us, text);
}

}  // namespace platform
