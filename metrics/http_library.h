// The libmicrohttpd functions the HTTP server and its pages call, from the library
// opened when a page is first served (a run without --metrics never loads
// it, nor the TLS libraries it pulls in).
#pragma once
#include <microhttpd.h>

#include <string>

// One row per function: X(start_daemon) is MHD_start_daemon.
#define DMT_MHD_FUNCTIONS(X)      \
  X(start_daemon)                 \
  X(stop_daemon)                  \
  X(get_daemon_info)              \
  X(get_timeout)                  \
  X(run)                          \
  X(create_response_from_buffer)  \
  X(add_response_header)          \
  X(queue_response)               \
  X(destroy_response)             \
  X(create_response_from_callback) \
  X(create_response_from_fd)      \
  X(lookup_connection_value)      \
  X(suspend_connection)           \
  X(resume_connection)            \
  X(set_connection_option)        \
  X(get_connection_info)

namespace metrics {

struct HttpLibrary {
#define DMT_MHD_SLOT(name) decltype(&::MHD_##name) name;
  DMT_MHD_FUNCTIONS(DMT_MHD_SLOT)
#undef DMT_MHD_SLOT
};

// The table, or nullptr with the reason in *error (the library or one of
// its functions is missing: the dynamic loader's text). Loaded once.
const HttpLibrary* http_library(std::string* error);

}  // namespace metrics
