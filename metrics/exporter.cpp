#include "metrics/exporter.h"

#include "globals/data_out.h"
#include "globals/reading.h"
#include "globals/settings.h"
#include "metrics/collector.h"
#include "platform/runtime/clock.h"

namespace metrics {
namespace {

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
  Server* server = nullptr;  // shared with the front panel on the same address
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
  e->server = acquire_server(where, error);
  if (!e->server) {
    delete e;
    return false;
  }
  e->server->route("/metrics", "GET, HEAD", [server = e->server](const Request& r) {
    // A scraper that asks for OpenMetrics gets it; any other the text format.
    const Exposition how = exposition_for(r.header("Accept").c_str());
    return server->send(r, Reply{200, current_page(how), how == Exposition::OpenMetrics ? kOpenMetricsType : kContentType});
  });
  exporter() = e;
  data_out::listen(&e->feed);
  return true;
}

void stop_exporter() {
  Exporter* e = exporter();
  if (!e) return;
  e->server->unroute("/metrics");
  release_server(e->server);
  data_out::unlisten(&e->feed);
  exporter() = nullptr;
  delete e;
}

Server* exporter_server() { return exporter() ? exporter()->server : nullptr; }

}  // namespace metrics
