#include "metrics/exporter.h"

#include "globals/data_out.h"
#include "globals/reading.h"
#include "metrics/collector.h"
#include "platform/runtime/clock.h"

namespace metrics {
namespace {

struct Exporter {
  Server* server = nullptr;  // shared with the front panel on the same address
  Collector collector;
  Labels labels;
  int watch_id = 0;
};

Exporter*& exporter() {
  static Exporter* e = nullptr;
  return e;
}

// The reading a scrape shows: what the boards show this moment
// (placeholders before the first pass, and while a device has failed and
// no pass ends, the readings the boards withhold).
reading::Reading shown_now() { return reading::now(static_cast<double>(platform::now_us()) / 1e6); }

void on_event(const char* text) {
  if (Exporter* e = exporter()) e->collector.event(text);
}

// Caution lines come as events; the passes are watched on the reading.
const data_out::Listener listener{nullptr, on_event, nullptr};

}  // namespace

std::string current_page() {
  const Exporter* e = exporter();
  if (!e) return {};
  PageInput in;
  in.reading = shown_now();
  in.counters = e->collector.counters();
  in.up = e->collector.up();
  return format_page(in, e->labels);
}

bool start_exporter(const platform::ListenAddress& where, const Labels& labels, std::string* error) {
  stop_exporter();
  auto* e = new Exporter;
  e->labels = labels;
  e->server = acquire_server(where, error);
  if (!e->server) {
    delete e;
    return false;
  }
  e->server->route("/metrics", "GET, HEAD", [server = e->server](const Request& r) {
    return server->send(r, Reply{200, current_page(), kContentType});
  });
  exporter() = e;
  e->watch_id = reading::watch([e](const reading::Reading& r) { e->collector.pass(r); });
  data_out::tap(&listener);
  return true;
}

void stop_exporter() {
  Exporter* e = exporter();
  if (!e) return;
  e->server->unroute("/metrics");
  release_server(e->server);
  data_out::tap(nullptr);
  reading::unwatch(e->watch_id);
  exporter() = nullptr;
  delete e;
}

Server* exporter_server() { return exporter() ? exporter()->server : nullptr; }

}  // namespace metrics
