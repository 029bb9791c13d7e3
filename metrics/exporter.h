// The metrics page of this run: the server, the counters it keeps from the
// passes and the caution lines, and the reading it shows.
#pragma once
#include <string>

#include "metrics/page.h"
#include "metrics/server.h"

namespace metrics {

// Listens on `where` and starts counting; false with a one-line reason.
bool start_exporter(const platform::ListenAddress& where, const Labels& labels, std::string* error);
void stop_exporter();
// The running server (for the wait loop), nullptr when none.
Server* exporter_server();

// The page as a scrape would get it now.
std::string current_page(Exposition how = Exposition::Text);

}  // namespace metrics
