/*
 * Turns one snapshot and the run's counters into exposition text. format_page walks the families
 * in page order, names each on a Page and adds its samples; the Page holds the header back until a
 * sample arrives, so an empty family leaves no trace. families() builds the same order as a list
 * of its own, so a family added to one has to be added to the other.
 */
#include "metrics/page.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "globals/reading_fields.h"

namespace metrics {
namespace {

// Shortest text that reads back as the same double (Prometheus parses it
// with a Go float parser, exponents included).
std::string number(double v) {
  char buf[64];
  // Whole values in plain digits (1500000000, not 1.5e+09): easier to read
  // on the page, the same number to a parser.
  const bool whole_number = v == std::nearbyint(v) && std::fabs(v) < 1e15;
  // Below 1e15 the fixed form has at most 15 digits and a sign, and the shortest form of a double
  // stays within 24 characters, so buf cannot run out and r.ec is not looked at.
  const auto r = whole_number ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                              : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Frequencies and rates to the whole hertz: the digits below are noise of
// the MHz arithmetic, not measurement.
double whole(double v) { return std::nearbyint(v); }

// Collects the page in one string. family() selects the family that the sample methods write
// under, so it comes first, and once per family: each call makes a header due again.
class Page {
 public:
  Page(const Labels& labels, Exposition how) : open_metrics_(how == Exposition::OpenMetrics) {
    // The port label is there even without a bench name, so common_ is never empty and further
    // labels can follow it with a comma.
    common_ = "port=\"" + escape_label(labels.port) + "\"";
    if (!labels.bench.empty()) common_ += ",bench=\"" + escape_label(labels.bench) + "\"";
  }

  // A family's header; written only before its first sample.
  void family(const Family& f) {
    // Only the pointers are kept: the Family may be a temporary, as from gauge_of, but its strings
    // must outlive their use here.
    name_ = f.name;
    type_ = f.type;
    help_ = f.help;
    unit_ = f.unit;
    header_written_ = false;
  }

  void sample(double v, const char* extra_label = nullptr, const char* extra_value = nullptr) {
    // Leaving before head() matters: a family whose values are all NaN gets no header either.
    if (std::isnan(v)) return;
    head();
    add(extra_label, extra_value, number(v));
  }

  // Counters skip the conversion to double, which would lose digits above 2^53.
  void count(uint64_t v, const char* extra_label = nullptr, const char* extra_value = nullptr) {
    head();
    add(extra_label, extra_value, std::to_string(v));
  }

  // One sample with labels of its own ("demod=\"STV0299\",...", escaped).
  void labelled(const std::string& labels, double v) {
    head();
    out_ += name_;
    out_ += '{';
    out_ += common_;
    out_ += ',';
    out_ += labels;
    out_ += "} ";
    out_ += number(v);
    out_ += '\n';
  }

  // Moves the text out, so it takes an rvalue and the Page is spent afterwards. OpenMetrics wants
  // the EOF mark as the last line.
  std::string text() && {
    if (open_metrics_) out_ += "# EOF\n";
    return std::move(out_);
  }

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
    if (open_metrics_ && unit_) {
      out_ += "# UNIT ";
      out_ += name_;
      out_ += ' ';
      out_ += unit_;
      out_ += '\n';
    }
  }

  void add(const char* extra_label, const char* extra_value, const std::string& value) {
    out_ += name_;
    out_ += '{';
    out_ += common_;
    // A label needs a non-null value with it. The value is written unescaped, so it must hold no
    // quote, backslash or line feed.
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
  const char* unit_ = nullptr;
  bool header_written_ = false;
  bool open_metrics_ = false;
  std::string out_;
};

constexpr Family kUp{"dmt31k_up", "gauge",
                    "1 while no caution line stands (bus, tuner and demodulator answer, the tuner is locked).", nullptr};
constexpr Family kUncorrectableBlocks{"dmt31k_uncorrectable_blocks_total", "counter",
                                      "Uncorrectable blocks counted by the monitoring passes.", nullptr};
constexpr Family kBitErrors{"dmt31k_bit_errors_total", "counter",
                            "Bit errors the error counter counted in the bit-error display.", nullptr};
constexpr Family kBitCount{"dmt31k_bit_count_total", "counter", "Bits the error counter counted the bit errors in.",
                           nullptr};
constexpr Family kMonitorPasses{"dmt31k_monitor_passes_total", "counter", "Monitoring passes.", nullptr};
constexpr Family kLockLosses{"dmt31k_lock_losses_total", "counter", "Times frame sync was lost.", nullptr};
constexpr Family kDeviceFailures{"dmt31k_device_failures_total", "counter",
                                 "Caution lines shown, by device (the tuner's include its synthesizer not locking).",
                                 nullptr};
// Info families as gauges of 1 (Prometheus' own checker reads only those).
constexpr Family kBuildInfo{"dmt31k_build_info", "gauge", "The tool's version.", nullptr};
constexpr Family kModuleInfo{"dmt31k_module_info", "gauge", "The module's demodulator and synthesizer.", nullptr};

// The last place on the page a reading field's gauge takes.
int last_place() {
  // Places count from 1; a field at 0 is not reached by the loops that run up to this value.
  int last = 0;
  for (const auto& f : reading::kFields) last = std::max(last, f.page_place);
  return last;
}

// The gauge family of a reading field.
Family gauge_of(const reading::Field& f) { return {f.metric, "gauge", f.metric_help, f.metric_unit}; }

}  // namespace

// The span points into one of two static lists built on the first call, so it stays valid while
// the program runs; which list is chosen anew on each call.
std::span<const Family> families() {
  // A run without a level calibration has no level family at all.
  const auto make = [](bool with_level) {
    std::vector<Family> out{kUp};
    for (int place = 1; place <= last_place(); ++place) {
      for (const auto& f : reading::kFields) {
        // Fields sharing a place form one family, so the first match names it and the break keeps
        // it from being listed twice.
        if (f.metric && f.page_place == place && (!f.with_level_cal || with_level)) {
          out.push_back(gauge_of(f));
          break;
        }
      }
    }
    for (const Family& f : {kUncorrectableBlocks, kBitErrors, kBitCount, kMonitorPasses, kLockLosses,
                            kDeviceFailures, kBuildInfo, kModuleInfo})
      out.push_back(f);
    return out;
  };
  static const std::vector<Family> without = make(false), with = make(true);
  return merit::level_calibrated() ? with : without;
}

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
    // Testing the first byte of each sequence is enough, as continuation bytes are 0x80 or above.
    if (c < 0x20 || c == 0x7F) {
      *why = "a control character cannot be part of the name";
      return false;
    }
    // The length of a UTF-8 sequence from its lead byte, then its
    // continuation bytes; overlong forms and surrogates are refused too.
    std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    // n is 0 for a byte that cannot start a sequence. The length test comes before the loop, so a
    // name ending in a lone 0xE2 (n is 3) fails here and nothing is read past the end.
    bool ok = n != 0 && i + n <= name.size();
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto b = static_cast<unsigned char>(name[i + k]);
      ok = (b & 0xC0) == 0x80;
      // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 0x82, then 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    // Two-byte forms need no such test, since the overlong leads 0xC0 and 0xC1 already gave n = 0.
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

Exposition exposition_for(const char* accept) {
  // A null header gives the text format; the name counts wherever it stands in the header.
  return accept && std::strstr(accept, "application/openmetrics-text") ? Exposition::OpenMetrics : Exposition::Text;
}

std::string format_page(const PageInput& in, const Labels& labels, Exposition how) {
  const reading::Reading& r = in.reading;
  const Counters& c = in.counters;
  Page p(labels, how);

  p.family(kUp);
  p.sample(in.up ? 1 : 0);

  // The gauges: the reading's fields by their place on the page.
  for (int place = 1; place <= last_place(); ++place) {
    // Several fields at one place are samples of one family, told apart by their stage label. Only
    // the first shown one calls family(), or the header would be repeated; if its value is NaN,
    // the next sample still brings the header.
    bool named = false;
    for (const auto& f : reading::kFields) {
      if (!f.metric || f.page_place != place || !reading::shown(f)) continue;
      if (!named) p.family(gauge_of(f));
      named = true;
      double v = reading::value_of(r, f);
      // With a scale of 1000000, 27.5 becomes 27500000, and rounding removes a tail such as
      // 27499999.999999996. NaN passes through and is dropped by sample().
      if (f.metric_scale != reading::kNoScale) v = whole(v * f.metric_scale);
      if (f.stage) p.sample(v, "stage", f.stage);
      else p.sample(v);
    }
  }

  p.family(kUncorrectableBlocks);
  // An empty optional leaves the family out, while a counted 0 is written as a sample.
  if (c.uncorrectable_blocks) p.count(*c.uncorrectable_blocks);
  p.family(kBitErrors);
  if (c.bit_errors) p.count(*c.bit_errors);
  p.family(kBitCount);
  if (c.bits) p.count(*c.bits);
  p.family(kMonitorPasses);
  p.count(c.passes);
  p.family(kLockLosses);
  p.count(c.lock_losses);
  p.family(kDeviceFailures);
  // The index is the Device value, so kDeviceNames, device_failures and the enum must keep the
  // same order and size. Devices with no failures are written as 0.
  for (std::size_t i = 0; i < kDeviceNames.size(); ++i) p.count(c.device_failures[i], "device", kDeviceNames[i]);

  p.family(kBuildInfo);
  p.labelled("version=\"" + escape_label(labels.version.empty() ? "dev" : labels.version) + "\"", 1);
  p.family(kModuleInfo);
  p.labelled("demod=\"" + escape_label(in.demod) + "\",pll=\"" + escape_label(in.pll) + "\"", 1);
  return std::move(p).text();
}

}  // namespace metrics
