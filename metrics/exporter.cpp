#include "metrics/exporter.h"

#include "globals/data_out.h"
#include "measurement/reading.h"
#include "metrics/collector.h"
#include "platform/clock.h"

namespace metrics {
namespace {

struct Exporter {
  Server server;
  Collector collector;
  Labels labels;
};

Exporter*& exporter() {
  static Exporter* e = nullptr;
  return e;
}

// The reading a scrape shows and the one each pass counts: what the boards
// hold now (placeholders before the first pass and while a device has failed).
measurement::Reading latest_reading() {
  return measurement::read_boards(static_cast<double>(platform::now_us()) / 1e6);
}

void on_pass() {
  if (Exporter* e = exporter()) e->collector.pass(latest_reading());
}

void on_event(const char* text) {
  if (Exporter* e = exporter()) e->collector.event(text);
}

const data_out::Listener listener{on_pass, on_event, nullptr};

}  // namespace

std::string current_page() {
  const Exporter* e = exporter();
  if (!e) return {};
  PageInput in;
  in.reading = latest_reading();
  in.counters = e->collector.counters();
  in.up = e->collector.up();
  return format_page(in, e->labels);
}

bool start_exporter(const Endpoint& where, const Labels& labels, std::string* error) {
  stop_exporter();
  auto* e = new Exporter;
  e->labels = labels;
  if (!e->server.start(where, current_page, error)) {
    delete e;
    return false;
  }
  exporter() = e;
  data_out::tap(&listener);
  return true;
}

void stop_exporter() {
  Exporter* e = exporter();
  if (!e) return;
  data_out::tap(nullptr);
  exporter() = nullptr;
  delete e;
}

Server* exporter_server() { return exporter() ? &exporter()->server : nullptr; }

}  // namespace metrics
