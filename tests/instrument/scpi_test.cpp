/*
 * Checks the text side of a SCPI instrument: a line is split into commands, each command is parsed
 * into header, query flag and parameters, and headers, numbers, strings and blocks are then
 * matched, read or built. Most tests walk a table of inputs and print the failing one, so a new
 * case is one more row. The last two tests cover settings read from environment variables; they
 * change the process environment and put it back at their end.
 */
#include "instrument/scpi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "instrument/commands.h"
#include "instrument/server.h"

namespace {

using instrument::header_matches;
using instrument::parse_number;

TEST(ScpiHeaders, ShortAndLongFormsInAnyCaseButNothingInBetween) {
  struct Case {
    const char* header;  // as parse_command leaves it: upper case
    const char* pattern;
    bool matches;
  };
  // The capitals of a pattern are its short form and the whole word its long form. Each part
  // between colons must be one or the other, so FREQU and FRE both fail, and the number of parts
  // must agree.
  const Case cases[] = {
      {"FREQ", "FREQuency", true},         {"FREQUENCY", "FREQuency", true},
      {"FREQU", "FREQuency", false},       {"FRE", "FREQuency", false},
      {"SYST:ERR", "SYSTem:ERRor", true},  {"SYSTEM:ERROR", "SYSTem:ERRor", true},
      {"SYST:ERR:NEXT", "SYSTem:ERRor", false}, {"SYST", "SYSTem:ERRor", false},
      {"FETC:SNR", "FETCh:SNR", true},     {"FETCH:SNR", "FETCh:SNR", true},
      {"*IDN", "*IDN", true},              {"REG:SHAD", "REGister:SHADow", true},
  };
  for (const Case& c : cases) EXPECT_EQ(header_matches(c.header, c.pattern), c.matches) << c.header << " " << c.pattern;
}

TEST(ScpiCommands, SplitAtSemicolonsOutsideQuotes) {
  std::vector<std::string> out;
  // The empty command between the two semicolons and the one after the last are dropped, while the
  // semicolon inside the quotes stays in its command, so three commands come out.
  ASSERT_TRUE(instrument::split_commands(R"(FREQ 1500; CONF:SAVE "a;b" ;;  *OPC? ;)", &out));
  EXPECT_EQ(out, (std::vector<std::string>{"FREQ 1500", "CONF:SAVE \"a;b\"", "*OPC?"}));
  EXPECT_FALSE(instrument::split_commands("CONF:SAVE \"open", &out));

  instrument::Parsed p;
  ASSERT_TRUE(instrument::parse_command(":swe? 950, 2150 ,2", &p));
  EXPECT_EQ(p.header, "SWE");
  EXPECT_TRUE(p.query);
  EXPECT_EQ(p.params, (std::vector<std::string>{"950", "2150", "2"}));
  for (const char* bad : {"", "?", "FREQ::X", "FR-EQ 1", "REG 1,,2", "FREQ:", "A*B"})
    EXPECT_FALSE(instrument::parse_command(bad, &p)) << bad;
}

TEST(ScpiNumbers, UnitsScaleAndPlainNumbersAreMhzUnlessHuge) {
  const std::vector<instrument::Unit> hz = {{"HZ", 1}, {"KHZ", 1e3}, {"MHZ", 1e6}, {"GHZ", 1e9}};
  struct Case {
    const char* text;
    double expected;  // NAN: refused
  };
  // A number without a unit is multiplied by the default 1e6, so 1500.3 becomes 1500.3e6, but
  // 21.096E6 is past the 1e5 limit and is taken as hertz already. With a unit that limit plays no
  // part: 1.5E3MHZ is 1.5e3 times 1e6.
  const Case cases[] = {
      {"1500.3", 1500.3e6}, {"1500.3MHZ", 1500.3e6}, {"1500.3 mhz", 1500.3e6}, {"1.5GHz", 1.5e9},
      {"21.096E6", 21.096e6}, {"1.5E3MHZ", 1.5e9},   {"+950", 950e6},           {"-1", -1e6},
      {"1500 PARSEC", NAN},   {"MHZ", NAN},          {"1500.3.1", NAN},         {"", NAN},
      {"1e999", NAN},         {"0x10", NAN},         {".5", 0.5e6},             {"5.", 5e6},
  };
  for (const Case& c : cases) {
    const auto v = parse_number(c.text, hz, 1e6, 1e5);
    if (std::isnan(c.expected)) {
      EXPECT_FALSE(v.has_value()) << c.text;
    } else {
      ASSERT_TRUE(v.has_value()) << c.text;
      EXPECT_DOUBLE_EQ(*v, c.expected) << c.text;
    }
  }
  EXPECT_EQ(instrument::parse_integer("#H0C"), 12);
  EXPECT_EQ(instrument::parse_integer("0x34"), 0x34);
  EXPECT_EQ(instrument::parse_integer("52"), 52);
  EXPECT_FALSE(instrument::parse_integer("0x").has_value());
  EXPECT_FALSE(instrument::parse_integer("12a").has_value());
  // Twelve digits at the most, in either base: a longer number is no integer
  // the instrument takes (and cannot overflow what it is read into).
  EXPECT_EQ(instrument::parse_integer("999999999999"), 999999999999L);
  EXPECT_FALSE(instrument::parse_integer("1000000000000").has_value());
  EXPECT_EQ(instrument::parse_integer("#HFFFFFFFFFFFF"), 0xFFFFFFFFFFFFL);
  EXPECT_FALSE(instrument::parse_integer("0x1000000000000").has_value());
}

TEST(ScpiText, PrintableAsciiAndValidUtf8Only) {
  EXPECT_TRUE(instrument::is_text("CONF:CAT?\t\r"));
  EXPECT_TRUE(instrument::is_text("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1"));
  // In order: a control character, DEL, a lead byte alone, a bad continuation byte, an overlong
  // form, a surrogate, a code point above U+10FFFF and a sequence cut short.
  for (const char* bad : {"\x01", "A\x7f", "\xc3", "\xc3\x28", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
    EXPECT_FALSE(instrument::is_text(bad)) << bad;
  // The length is given because a view built from the bare literal would stop at the NUL and see
  // just the A.
  EXPECT_FALSE(instrument::is_text(std::string_view("A\0B", 3)));
}

TEST(ScpiStrings, QuotedWithDoubledQuotesAndBlocksWithTheirLength) {
  EXPECT_EQ(instrument::parse_string("\"abc\""), "abc");
  EXPECT_EQ(instrument::parse_string("'it''s'"), "it's");
  EXPECT_FALSE(instrument::parse_string("abc").has_value());
  EXPECT_FALSE(instrument::parse_string("\"a\"b\"").has_value());
  // The first digit tells how many digits the length has: five bytes give 1 then 5, and 1234 bytes
  // give 4 then 1234.
  EXPECT_EQ(instrument::block("hello"), "#15hello");
  EXPECT_EQ(instrument::block(std::string(1234, 'x')).substr(0, 6), "#41234");
  EXPECT_EQ(instrument::block(""), "#10");
}

TEST(ScpiBusShare, FourPercentUnlessATestGivesAnotherFraction) {
  // The suites that serve the tool give a larger share; a bench never does.
  const char* saved = std::getenv("DMT_TEST_SCPI_BUS_SHARE");
  // Copied because setenv and unsetenv may invalidate the pointer getenv returned.
  const std::string kept = saved ? saved : "";
  unsetenv("DMT_TEST_SCPI_BUS_SHARE");
  EXPECT_DOUBLE_EQ(instrument::clients_bus_share(), 0.04);
  EXPECT_DOUBLE_EQ(instrument::kBusShare, 0.04);
  struct Case {
    const char* text;
    double share;
  };
  // A share counts if the whole text is a number above 0 and at most 1; the other rows fall back
  // to 0.04.
  for (const Case& c : {Case{"1", 1.0}, Case{"0.5", 0.5}, Case{"0", 0.04}, Case{"1.5", 0.04}, Case{"-1", 0.04},
                        Case{"", 0.04}, Case{"half", 0.04}, Case{"0.5x", 0.04}}) {
    setenv("DMT_TEST_SCPI_BUS_SHARE", c.text, 1);
    EXPECT_DOUBLE_EQ(instrument::clients_bus_share(), c.share) << c.text;
  }
  if (saved) setenv("DMT_TEST_SCPI_BUS_SHARE", kept.c_str(), 1);
  else unsetenv("DMT_TEST_SCPI_BUS_SHARE");
}

TEST(ScpiSettle, TenSecondsAtTheLeastUnlessATestShortensTheFloor) {
  const char* saved = std::getenv("DMT_TEST_SETTLE_FLOOR_S");
  const std::string kept = saved ? saved : "";
  unsetenv("DMT_TEST_SETTLE_FLOOR_S");
  EXPECT_DOUBLE_EQ(instrument::settle_floor_s(), 10.0);
  EXPECT_EQ(instrument::settle_timeout_us(1), 10'000'000u);  // one pass is far shorter than ten seconds
  struct Case {
    const char* text;
    double floor_s;
  };
  // The variable can lower the floor but not raise it: 11 gives 10 again, as do zero, a negative
  // number, an empty text and trailing letters.
  for (const Case& c : {Case{"2", 2.0}, Case{"0.5", 0.5}, Case{"10", 10.0}, Case{"11", 10.0}, Case{"0", 10.0},
                        Case{"-2", 10.0}, Case{"", 10.0}, Case{"2s", 10.0}}) {
    setenv("DMT_TEST_SETTLE_FLOOR_S", c.text, 1);
    EXPECT_DOUBLE_EQ(instrument::settle_floor_s(), c.floor_s) << c.text;
  }
  if (saved) setenv("DMT_TEST_SETTLE_FLOOR_S", kept.c_str(), 1);
  else unsetenv("DMT_TEST_SETTLE_FLOOR_S");
}

}  // namespace
