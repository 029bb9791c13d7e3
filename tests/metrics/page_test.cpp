// The metrics page as text: values in base units, placeholders left out,
// labels escaped, and every state passing Prometheus' own checker.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "merit/figures.h"
#include "metrics/page.h"

namespace {

using reading::Reading;
using metrics::Counters;
using metrics::PageInput;

// A locked pass on the bit-error display: uncor and efs keep their defaults, which is why the
// locked page has neither an uncorrectable-blocks nor an error-free-seconds sample. Tests that
// need the other display start from this reading and change those fields.
Reading locked() {
  Reading r;
  r.rx_mhz = 1500.0;
  r.offset_mhz = -0.0123;
  r.sr_msps = 21.096;
  r.cr = "3/4";
  r.snr_db = 9.04;
  r.ber = 1.5e-6;
  r.car = r.prf = r.fsync = 1;
  r.agc1 = 120;
  r.agc2 = 47;
  r.ip0 = 0;
  r.margin_db = merit::link_margin_db(r.snr_db, r.cr, r.fsync);  // as the snapshot gives it
  return r;
}

// The lock flags are measured zeros here, not placeholders, so the page must still show them as 0.
// SNR, BER, offset and margin are left unset and must vanish from the page.
Reading carrier_off() {
  Reading r;
  r.rx_mhz = 1500.3;
  r.sr_msps = 21.096;
  r.car = r.prf = r.fsync = 0;
  r.agc1 = 255;
  r.agc2 = 0;
  r.ip0 = 0;
  return r;
}

// While a device has failed the boards withhold every measurement.
Reading demod_failed() {
  // Only the tuned frequency and symbol rate are filled in, and these two stay on the page through
  // a failure. Lock flags and AGC values keep their defaults, unlike in carrier_off(), where they
  // are real readings.
  Reading r;
  r.rx_mhz = 1500.3;
  r.sr_msps = 21.096;
  return r;
}

// Puts a reading into a complete page input with fixed counters, so a test only changes what it is
// about. The flag up is passed separately because the page takes it from the input and does not
// work it out from the reading.
PageInput input(const Reading& r, bool up = true) {
  PageInput in;
  in.reading = r;
  in.up = up;
  in.pll = "SP5659";
  in.counters.passes = 42;
  in.counters.lock_losses = 2;
  // The order is demod, tuner, bus. The three values differ so that a count printed under the
  // wrong device label shows up.
  in.counters.device_failures = {1, 0, 3};
  return in;
}

// With these labels every sample carries port="sim" and no bench label; the expected series names
// below are spelled accordingly.
const metrics::Labels kLabels{"sim", "", ""};

// Sample lines by "name{labels}" -> value text.
std::map<std::string, std::string> samples(const std::string& page) {
  // A series written twice would silently keep its last value here, so this map cannot show
  // duplicates.
  std::map<std::string, std::string> out;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Split at the last space, because a label value may itself contain spaces: in x{bench="rack
    // 3"} 1 the value is 1 and the rest is the key.
    const auto space = line.rfind(' ');
    out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

// The page goes through a temporary file because popen gives a pipe in one direction only, and
// that one is needed to read what promtool says. Its stderr is merged into the same pipe. The
// status is the raw one from pclose, which is 0 only when the command exited with 0.
std::string promtool_check(const std::string& page, int* status) {
  char path[] = "/tmp/dmt31k-page-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::FILE* f = fdopen(fd, "w");
  std::fputs(page.c_str(), f);
  // Closing flushes the buffered page and also closes fd; it must come before popen, or promtool
  // could read an empty or partial file.
  std::fclose(f);
  const std::string cmd = std::string("promtool check metrics < ") + path + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  *status = pclose(p);
  std::remove(path);
  return out;
}

TEST(MetricsPage, LockedValuesInBaseUnits) {
  const auto s = samples(metrics::format_page(input(locked()), kLabels));
  // Values are compared as text, so number formatting is checked along with the conversion:
  // -0.0123 MHz must come out as -12300, with no exponent and no rounding remains.
  const std::map<std::string, std::string> want{
      {R"(dmt31k_up{port="sim"})", "1"},
      {R"(dmt31k_frequency_hertz{port="sim"})", "1500000000"},
      {R"(dmt31k_carrier_offset_hertz{port="sim"})", "-12300"},
      {R"(dmt31k_symbol_rate_baud{port="sim"})", "21096000"},
      {R"(dmt31k_snr_decibels{port="sim"})", "9.04"},
      {R"(dmt31k_link_margin_decibels{port="sim"})", "2.1338105910653757"},  // 9.04 dB less 3/4's 6.906
      {R"(dmt31k_bit_error_ratio{port="sim"})", "1.5e-06"},
      {R"(dmt31k_agc1{port="sim"})", "120"},
      {R"(dmt31k_agc2{port="sim"})", "47"},
      {R"(dmt31k_lock{port="sim",stage="carrier"})", "1"},
      {R"(dmt31k_lock{port="sim",stage="puncture"})", "1"},
      {R"(dmt31k_lock{port="sim",stage="frame"})", "1"},
      {R"(dmt31k_monitor_passes_total{port="sim"})", "42"},
      {R"(dmt31k_lock_losses_total{port="sim"})", "2"},
      {R"(dmt31k_device_failures_total{port="sim",device="demod"})", "1"},
      {R"(dmt31k_device_failures_total{port="sim",device="tuner"})", "0"},
      {R"(dmt31k_device_failures_total{port="sim",device="bus"})", "3"},
      {R"(dmt31k_build_info{port="sim",version="dev"})", "1"},
      {R"(dmt31k_module_info{port="sim",demod="STV0299",pll="SP5659"})", "1"},
  };
  EXPECT_EQ(s, want);  // nothing more: the BER display counts no blocks and shows no error-free time
}

TEST(MetricsPage, UncorrectableDisplayGivesBlocksAndErrorFreeTime) {
  Reading r = locked();
  r.ber = reading::kEmpty;
  r.uncor = 0;
  r.efs = 17;
  PageInput in = input(r);
  // The reading shows 0 blocks while the counter holds 5, and the page must give 5: the total
  // comes from the collected counters, not from the latest pass.
  in.counters.uncorrectable_blocks = 5;
  const auto s = samples(metrics::format_page(in, kLabels));
  EXPECT_EQ(s.at(R"(dmt31k_uncorrectable_blocks_total{port="sim"})"), "5");
  EXPECT_EQ(s.at(R"(dmt31k_error_free_seconds{port="sim"})"), "17");
  EXPECT_EQ(s.count(R"(dmt31k_bit_error_ratio{port="sim"})"), 0u);
}

// A placeholder on the boards is no sample, never a 0.
TEST(MetricsPage, PlaceholdersAreLeftOut) {
  struct Case {
    const char* name;
    PageInput in;
    std::vector<std::string> present, absent;
  };
  // The strings are searched in the whole page, HELP and TYPE lines included, so an absent family
  // must leave no header behind either. The brace in "dmt31k_lock{" keeps it from matching
  // dmt31k_lock_losses_total, which is on the page in each of these states.
  const std::vector<Case> cases{
      {"before the first pass", input(Reading{}),
       {"dmt31k_up", "dmt31k_monitor_passes_total", "dmt31k_device_failures_total"},
       {"dmt31k_frequency_hertz", "dmt31k_snr_decibels", "dmt31k_lock{", "dmt31k_agc1", "dmt31k_carrier_offset_hertz",
        "dmt31k_uncorrectable_blocks_total", "dmt31k_link_margin"}},
      {"carrier off", input(carrier_off()),
       {"dmt31k_lock{", "dmt31k_agc1", "dmt31k_frequency_hertz"},
       {"dmt31k_snr_decibels", "dmt31k_carrier_offset_hertz", "dmt31k_bit_error_ratio", "dmt31k_link_margin"}},
      {"demodulator failed", input(demod_failed(), false),
       {"dmt31k_up{port=\"sim\"} 0", "dmt31k_frequency_hertz", "dmt31k_symbol_rate_baud"},
       {"dmt31k_lock{", "dmt31k_agc1", "dmt31k_agc2", "dmt31k_snr_decibels"}},
  };
  for (const auto& c : cases) {
    const std::string page = metrics::format_page(c.in, kLabels);
    for (const auto& p : c.present) EXPECT_NE(page.find(p), std::string::npos) << c.name << ": " << p;
    for (const auto& a : c.absent) EXPECT_EQ(page.find(a), std::string::npos) << c.name << ": " << a;
    EXPECT_EQ(page.find("nan"), std::string::npos) << c.name;
    EXPECT_EQ(page.find("NaN"), std::string::npos) << c.name;
  }
}

// Each family once, its HELP and TYPE before its first sample, samples of a
// family together.
TEST(MetricsPage, FamiliesAreWellFormed) {
  // The fields set here, on top of the locked reading, bring every optional family onto the page
  // at once; the comparison with families() at the end depends on that. A new optional family
  // needs its value set here too.
  PageInput in = input(locked());
  in.counters.uncorrectable_blocks = 1;
  in.counters.bit_errors = 12;
  in.counters.bits = 1 << 20;
  in.reading.efs = 3;
  const std::string page = metrics::format_page(in, kLabels);
  // A HELP line must have some text, a type can only be gauge or counter, and a sample must have a
  // label block and a plain number, so NaN or Inf ends up as an unexpected line.
  const std::regex help(R"(# HELP (\w+) \S.*)"), type(R"(# TYPE (\w+) (gauge|counter))"),
      sample(R"((\w+)\{[^}]*\} -?[0-9.e+-]+)");
  std::istringstream lines(page);
  std::map<std::string, std::string> types;
  std::vector<std::string> written;  // the families in the order of the page
  std::string current, helped;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, help)) {
      // A family enters types at its TYPE line, so finding its name already there at a HELP line
      // means it was opened before.
      EXPECT_EQ(types.count(m[1]), 0u) << "family twice: " << m[1];
      helped = m[1];
    } else if (std::regex_match(line, m, type)) {
      EXPECT_EQ(m[1], helped) << line;
      types[m[1]] = m[2];
      written.push_back(m[1]);
      // Set only at TYPE, so a sample that comes before its own TYPE line, or after another family
      // has begun, fails the comparison below.
      current = m[1];
    } else if (std::regex_match(line, m, sample)) {
      EXPECT_EQ(m[1], current) << "sample outside its family: " << line;
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  // Checked apart from the loop, since getline returns the last line the same way with or without
  // its newline.
  EXPECT_EQ(page.back(), '\n');
  for (const auto& [name, t] : types) {
    // The rule holds in both directions: a counter must end in _total, and nothing else may. The
    // length test comes first so that the subtraction cannot wrap around on a short name.
    const bool total = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
    EXPECT_EQ(t == "counter", total) << name;
  }
  // Every family of the page, all present in this state, in the page's order.
  std::vector<std::string> listed;
  for (const metrics::Family& f : metrics::families()) listed.push_back(f.name);
  EXPECT_EQ(written, listed);
}

// OpenMetrics, for a scraper that asks: the text format's families with
// their units, ended by # EOF; the counters beside the BER gauge count what
// the passes counted.
TEST(MetricsPage, OpenMetricsAddsUnitsAndItsEnd) {
  PageInput in = input(locked());
  in.counters.bit_errors = 7;
  in.counters.bits = 4096;
  const std::string text = metrics::format_page(in, kLabels);
  const std::string open = metrics::format_page(in, kLabels, metrics::Exposition::OpenMetrics);
  EXPECT_TRUE(open.ends_with("\n# EOF\n")) << open;
  for (const char* unit : {"# UNIT dmt31k_frequency_hertz hertz\n", "# UNIT dmt31k_carrier_offset_hertz hertz\n",
                           "# UNIT dmt31k_symbol_rate_baud baud\n", "# UNIT dmt31k_snr_decibels decibels\n"}) {
    EXPECT_NE(open.find(unit), std::string::npos) << unit;
    EXPECT_EQ(text.find(unit), std::string::npos) << unit;
  }
  EXPECT_EQ(text.find("# EOF"), std::string::npos);
  std::string without;  // the OpenMetrics page less its additions is the text page
  std::istringstream lines(open);
  // All other lines must match the text page byte for byte and in the same order, HELP and TYPE
  // lines included. getline drops the newline, so it is added back.
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("# UNIT ") && line != "# EOF") without += line + "\n";
  EXPECT_EQ(without, text);
  const auto s = samples(text);
  EXPECT_EQ(s.at(R"(dmt31k_bit_errors_total{port="sim"})"), "7");
  EXPECT_EQ(s.at(R"(dmt31k_bit_count_total{port="sim"})"), "4096");
  EXPECT_EQ(metrics::exposition_for("application/openmetrics-text;version=1.0.0,text/plain;q=0.5"),
            metrics::Exposition::OpenMetrics);
  EXPECT_EQ(metrics::exposition_for("text/plain;version=0.0.4"), metrics::Exposition::Text);
  // A null pointer is a valid argument and selects the text format.
  EXPECT_EQ(metrics::exposition_for(nullptr), metrics::Exposition::Text);
}

TEST(MetricsPage, BenchLabelEscaped) {
  const std::string page = metrics::format_page(input(locked()), {"/dev/parport0", "rack \"B\"\\3\nrow", ""});
  EXPECT_NE(page.find(R"(dmt31k_up{port="/dev/parport0",bench="rack \"B\"\\3\nrow"} 1)"), std::string::npos)
      << page;
  const std::string plain = metrics::format_page(input(locked()), kLabels);
  EXPECT_EQ(plain.find("bench="), std::string::npos);
}

TEST(MetricsPage, PromtoolAcceptsEveryState) {
  // Switches the locked reading to the uncorrectable-blocks display by emptying the BER. The
  // error-free time of 0 is a real value and not a placeholder.
  PageInput uncor = input(locked());
  uncor.reading.ber = reading::kEmpty;
  uncor.reading.uncor = 4;
  uncor.reading.efs = 0;
  uncor.counters.uncorrectable_blocks = 1234567;
  const std::vector<std::pair<const char*, PageInput>> states{
      {"before the first pass", input(Reading{})},
      {"locked", input(locked())},
      {"carrier off", input(carrier_off())},
      {"demodulator failed", input(demod_failed(), false)},
      {"uncorrectable blocks", uncor},
  };
  for (const auto& [name, in] : states) {
    // Five states, two label sets and two formats make twenty promtool runs. The second label set
    // puts colons, commas, slashes, a space and quotes into label values.
    for (const metrics::Labels& labels : {kLabels, metrics::Labels{"gpio:/dev/gpiochip0:2,3,4", "bench \"7\"", ""}}) {
      for (const auto how : {metrics::Exposition::Text, metrics::Exposition::OpenMetrics}) {
        const std::string page = metrics::format_page(in, labels, how);
        int status = -1;
        const std::string said = promtool_check(page, &status);
        EXPECT_EQ(status, 0) << name << ":\n" << said << "\n" << page;
        EXPECT_EQ(said, "") << name;  // no lint remarks either
      }
    }
  }
}

}  // namespace

namespace {

TEST(MetricsBenchName, Checked) {
  // Lengths 64 and 65 sit on either side of the limit. Among the malformed bytes, C0 AF would be a
  // slash spelled in two bytes, ED A0 80 would be U+D800, and FF occurs nowhere in UTF-8.
  const std::vector<std::pair<std::string, bool>> cases{
      {"rack-a/lpt1", true},
      {"Prüfplatz 3", true},                 // UTF-8
      {std::string(64, 'b'), true},
      {"", false},
      {std::string(65, 'b'), false},
      {"a\nb", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"\xc3", false},                       // a sequence cut short
      {"\xc0\xaf", false},                   // overlong
      {"\xed\xa0\x80", false},               // a surrogate
      {"\xff", false},
  };
  for (const auto& [name, ok] : cases) {
    std::string why;
    EXPECT_EQ(metrics::check_bench_name(name, &why), ok) << name;
    // A reason must be given exactly when the name is refused; why is fresh for each case, so no
    // earlier text can stand in for it.
    EXPECT_EQ(why.empty(), ok) << name;
  }
}

}  // namespace
