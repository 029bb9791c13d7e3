#include "app/metrics_page.h"

#include <cstdio>

#include "metrics/exporter.h"
#include "platform/runtime/run.h"

namespace app {

bool start_metrics_page(const Options& options, const std::string& version, std::string* error) {
  if (!options.metrics) return true;
  std::string why;
  if (!metrics::start_exporter(*options.metrics, {options.port_text, options.bench_name, version}, &why)) {
    *error = "dmt31k: --metrics: " + why;
    return false;
  }
  platform::at_end_of_run(metrics::stop_exporter);
  // Told on stderr so that a run on port 0 can be found.
  std::fprintf(stderr, "dmt31k: metrics at %s\n", metrics::exporter_server()->url().c_str());
  return true;
}

}  // namespace app
