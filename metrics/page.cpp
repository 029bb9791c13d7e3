#include "metrics/page.h"

#include "merit/figures.h"

#include <charconv>
#include <cmath>

namespace metrics {
namespace {

// Shortest text that reads back as the same double (Prometheus parses it
// with a Go float parser, exponents included).
std::string number(double v) {
  char buf[64];
  // Whole values in plain digits (1500000000, not 1.5e+09): easier to read
  // on the page, the same number to a parser.
  const bool whole_number = v == std::nearbyint(v) && std::fabs(v) < 1e15;
  const auto r = whole_number ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                              : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Frequencies and rates to the whole hertz: the digits below are noise of
// the MHz arithmetic, not measurement.
double whole(double v) { return std::nearbyint(v); }

// The families, in the page's order.
enum FamilyIndex {
  kUp,
  kFrequency,
  kCarrierOffset,
  kSymbolRate,
  kSnr,
  kLinkMargin,
  kBitErrorRatio,
  kAgc1,
  kAgc2,
  kLock,
  kErrorFreeSeconds,
  kUncorrectableBlocks,
  kMonitorPasses,
  kLockLosses,
  kDeviceFailures,
};

constexpr Family kFamilies[] = {
    {"dmt31k_up", "gauge", "1 while no caution line stands (bus, tuner and demodulator answer, the tuner is locked)."},
    {"dmt31k_frequency_hertz", "gauge", "Receive frequency."},
    {"dmt31k_carrier_offset_hertz", "gauge", "Carrier offset from the receive frequency."},
    {"dmt31k_symbol_rate_baud", "gauge", "Symbol rate."},
    {"dmt31k_snr_decibels", "gauge", "Signal-to-noise ratio."},
    {"dmt31k_link_margin_decibels", "gauge", "Es/N0 above the quasi-error-free threshold of the code rate."},
    {"dmt31k_bit_error_ratio", "gauge", "Viterbi bit-error ratio, as the BER mode averages it."},
    {"dmt31k_agc1", "gauge", "First AGC integrator."},
    {"dmt31k_agc2", "gauge", "Second AGC integrator."},
    {"dmt31k_lock", "gauge", "1 while the stage is locked: carrier, puncture rate, frame sync."},
    {"dmt31k_error_free_seconds", "gauge", "Seconds since the last uncorrectable block."},
    {"dmt31k_uncorrectable_blocks_total", "counter", "Uncorrectable blocks counted by the monitoring passes."},
    {"dmt31k_monitor_passes_total", "counter", "Monitoring passes."},
    {"dmt31k_lock_losses_total", "counter", "Times frame sync was lost."},
    {"dmt31k_device_failures_total", "counter",
     "Caution lines shown, by device (the tuner's include its synthesizer not locking)."},
};
static_assert(std::size(kFamilies) == kDeviceFailures + 1, "a row for every family");

class Page {
 public:
  explicit Page(const Labels& labels) {
    common_ = "port=\"" + escape_label(labels.port) + "\"";
    if (!labels.bench.empty()) common_ += ",bench=\"" + escape_label(labels.bench) + "\"";
  }

  // A family's header; written only before its first sample.
  void family(const Family& f) {
    name_ = f.name;
    type_ = f.type;
    help_ = f.help;
    header_written_ = false;
  }

  void sample(double v, const char* extra_label = nullptr, const char* extra_value = nullptr) {
    if (std::isnan(v)) return;
    head();
    add(extra_label, extra_value, number(v));
  }

  void count(uint64_t v, const char* extra_label = nullptr, const char* extra_value = nullptr) {
    head();
    add(extra_label, extra_value, std::to_string(v));
  }

  std::string text() && { return std::move(out_); }

 private:
  void head() {
    if (header_written_) return;
    header_written_ = true;
    out_ += "# HELP ";
    out_ += name_;
    out_ += ' ';
    out_ += help_;
    out_ += "\n# TYPE ";
    out_ += name_;
    out_ += ' ';
    out_ += type_;
    out_ += '\n';
  }

  void add(const char* extra_label, const char* extra_value, const std::string& value) {
    out_ += name_;
    out_ += '{';
    out_ += common_;
    if (extra_label) {
      out_ += ',';
      out_ += extra_label;
      out_ += "=\"";
      out_ += extra_value;
      out_ += '"';
    }
    out_ += "} ";
    out_ += value;
    out_ += '\n';
  }

  std::string common_;
  const char* name_ = "";
  const char* type_ = "";
  const char* help_ = "";
  bool header_written_ = false;
  std::string out_;
};

double flag(int v) { return v < 0 ? reading::kEmpty : v; }

}  // namespace

std::string escape_label(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

bool check_bench_name(std::string_view name, std::string* why) {
  if (name.empty() || name.size() > 64) {
    *why = "expected a name of 1 to 64 bytes";
    return false;
  }
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      *why = "a control character cannot be part of the name";
      return false;
    }
    // The length of a UTF-8 sequence from its lead byte, then its
    // continuation bytes; overlong forms and surrogates are refused too.
    std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    bool ok = n != 0 && i + n <= name.size();
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto b = static_cast<unsigned char>(name[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok && n == 3) ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    if (ok && n == 4) ok = cp >= 0x10000 && cp <= 0x10FFFF;
    if (!ok) {
      *why = "expected UTF-8 text";
      return false;
    }
    i += n;
  }
  return true;
}

std::span<const Family> families() { return kFamilies; }

std::string format_page(const PageInput& in, const Labels& labels) {
  const reading::Reading& r = in.reading;
  const Counters& c = in.counters;
  Page p(labels);

  p.family(kFamilies[kUp]);
  p.sample(in.up ? 1 : 0);

  p.family(kFamilies[kFrequency]);
  p.sample(whole(r.rx_mhz * 1e6));
  p.family(kFamilies[kCarrierOffset]);
  p.sample(whole(r.offset_mhz * 1e6));
  p.family(kFamilies[kSymbolRate]);
  p.sample(whole(r.sr_msps * 1e6));
  p.family(kFamilies[kSnr]);
  p.sample(r.snr_db);
  p.family(kFamilies[kLinkMargin]);
  p.sample(merit::link_margin_db(r.snr_db, r.cr, r.fsync));
  p.family(kFamilies[kBitErrorRatio]);
  p.sample(r.ber);
  p.family(kFamilies[kAgc1]);
  p.sample(r.agc1);
  p.family(kFamilies[kAgc2]);
  p.sample(r.agc2);
  p.family(kFamilies[kLock]);
  p.sample(flag(r.car), "stage", "carrier");
  p.sample(flag(r.prf), "stage", "puncture");
  p.sample(flag(r.fsync), "stage", "frame");
  p.family(kFamilies[kErrorFreeSeconds]);
  p.sample(r.efs);

  p.family(kFamilies[kUncorrectableBlocks]);
  if (c.uncorrectable_blocks) p.count(*c.uncorrectable_blocks);
  p.family(kFamilies[kMonitorPasses]);
  p.count(c.passes);
  p.family(kFamilies[kLockLosses]);
  p.count(c.lock_losses);
  p.family(kFamilies[kDeviceFailures]);
  for (std::size_t i = 0; i < kDeviceNames.size(); ++i) p.count(c.device_failures[i], "device", kDeviceNames[i]);
  return std::move(p).text();
}

}  // namespace metrics
