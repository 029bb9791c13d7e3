#include "metrics/exporter.h"

#include "globals/data_out.h"
#include "globals/reading.h"
#include "globals/settings.h"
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

// The passes and the caution lines (which come as events) feed the counters.
class Feed final : public data_out::Listener {
 public:
  explicit Feed(Collector& c) : collector_(c) {}
  void pass(const reading::Pass& p) override { collector_.pass(p); }
  void event(double, std::string_view text) override { collector_.event(text); }

 private:
  Collector& collector_;
};

struct Exporter {
  Server server;
  PageService service{server};
  Collector collector;
  Feed feed{collector};
  Labels labels;
};

Exporter*& exporter() {
  static Exporter* e = nullptr;
  return e;
}

}  // namespace

std::string current_page(Exposition how) {
  const Exporter* e = exporter();
  if (!e) return {};
  PageInput in;
  // The snapshot every output reads: empty before the first pass, withheld
  // while a device has failed.
  in.reading = reading::latest();
  in.counters = e->collector.counters();
  in.up = e->collector.up();
  in.pll = pll_type != 0 ? "SP5659" : "SP5055";
  return format_page(in, e->labels, how);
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
  data_out::listen(&e->feed);
  platform::add_service(&e->service);
  return true;
}

void stop_exporter() {
  Exporter* e = exporter();
  if (!e) return;
  platform::remove_service(&e->service);
  data_out::unlisten(&e->feed);
  exporter() = nullptr;
  delete e;
}

Server* exporter_server() { return exporter() ? &exporter()->server : nullptr; }

}  // namespace metrics
