#include "metrics/exporter.h"

#include "globals/data_out.h"
#include "globals/reading.h"
#include "metrics/collector.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/service_loop.h"

namespace metrics {
namespace {

// The server's turn in the tool's wait loop: its one descriptor, and a turn
// by the time libmicrohttpd wants one (idle connections to close).
class PageService : public platform::Service {
 public:
  explicit PageService(Server& server) : server_(server) {}
  void watch(std::vector<pollfd>& fds) override { fds.push_back({server_.fd(), POLLIN, 0}); }
  uint64_t next_due_us() const override {
    const int ms = server_.timeout_ms();
    return ms < 0 ? UINT64_MAX : platform::now_us() + static_cast<uint64_t>(ms) * 1000;
  }
  void serve(const pollfd*, std::size_t) override { server_.run(); }

 private:
  Server& server_;
};

struct Exporter {
  Server server;
  PageService service{server};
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
  if (!e->server.start(where, current_page, error)) {
    delete e;
    return false;
  }
  exporter() = e;
  e->watch_id = reading::watch([e](const reading::Reading& r) { e->collector.pass(r); });
  data_out::tap(&listener);
  platform::add_service(&e->service);
  return true;
}

void stop_exporter() {
  Exporter* e = exporter();
  if (!e) return;
  platform::remove_service(&e->service);
  data_out::tap(nullptr);
  reading::unwatch(e->watch_id);
  exporter() = nullptr;
  delete e;
}

Server* exporter_server() { return exporter() ? &exporter()->server : nullptr; }

}  // namespace metrics
