// The metrics page: what a scrape of /metrics answers, made from the
// snapshot every output reads and the run's counters, in the Prometheus text
// format (0.0.4) or, for a scraper that asks for it, OpenMetrics 1.0.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "globals/reading.h"

namespace metrics {

// Index of dmt31k_device_failures_total's device label.
enum class Device { Demod, Tuner, Bus };
inline constexpr std::array<const char*, 3> kDeviceNames{"demod", "tuner", "bus"};

struct Counters {
  uint64_t passes = 0;
  uint64_t lock_losses = 0;
  std::array<uint64_t, 3> device_failures{};  // by Device
  // Blocks counted while the boards show uncorrectable blocks; left off the
  // page until a pass has counted them (the bit-error display counts none).
  std::optional<uint64_t> uncorrectable_blocks;
  // Bits the error counter counted in the bit-error display and the errors
  // among them (rate() of the two gives the BER over any window); left off
  // until a pass has counted.
  std::optional<uint64_t> bit_errors, bits;
};

struct PageInput {
  reading::Reading reading;  // every value empty before the first pass
  Counters counters;
  bool up = true;  // no caution line stands
  std::string demod = "STV0299", pll;  // the module's chips (dmt31k_module_info)
};

// port: the port the module is on ("sim", "/dev/parport0", ...); bench: the
// --bench-name, empty for none. Both go on every sample.
struct Labels {
  std::string port;
  std::string bench;
  std::string version;  // the tool's (dmt31k_build_info), empty: "dev"
};

// One family of samples: its name, its TYPE (gauge, counter), its HELP and
// its OpenMetrics unit (null: none).
struct Family {
  const char* name;
  const char* type;
  const char* help;
  const char* unit;
};

// Every family the page can hold, in its order: dmt31k_up, the gauges of
// the reading's fields (globals/reading_fields.h), the counters, the info.
std::span<const Family> families();

enum class Exposition { Text, OpenMetrics };

// The exposition a scraper's Accept header asks for (OpenMetrics when it
// names application/openmetrics-text, else the text format).
Exposition exposition_for(const char* accept);

// Values the boards show as placeholders have no sample (a family without
// a sample is left out whole).
std::string format_page(const PageInput& in, const Labels& labels, Exposition how = Exposition::Text);

// The content types the page is served with.
inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";
inline constexpr const char* kOpenMetricsType = "application/openmetrics-text; version=1.0.0; charset=utf-8";

// A label value as the text format writes it: backslash, double quote and
// line feed escaped.
std::string escape_label(const std::string& value);

// A --bench-name: 1 to 64 bytes of UTF-8 without control characters (it goes
// into every sample and into dashboards' titles). False with the reason.
bool check_bench_name(std::string_view name, std::string* why);

}  // namespace metrics
