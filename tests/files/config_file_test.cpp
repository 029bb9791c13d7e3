/*
 * Saves the demodulator set-up to a text file, reads it back, and checks the listing, start-up,
 * set-aside and replace steps around that. The set-up lives in globals such as data, symb_rate and
 * the two PLL drivers, so a typical test sets them, calls wr_demodf or rd_demodf, and compares
 * globals, file text or directory entries. ConfigFile puts known start values in place before a
 * test body runs. Device failures are played by arming a FileFaults just before the call that is
 * to fail, and DeviceError must be back at 0 after it.
 */
#include "files/config_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/lpt.h"
#include "monitor/measure.h"
#include "platform/files/files.h"
#include "scratch.h"
#include "sim/module.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "support/sim_bench.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace {

using Shadow = std::array<unsigned char, stv0299_shadow_size>;

// Returns a copy, so a snapshot taken before a read or a recomputation keeps its bytes when data
// changes later.
Shadow shadow() {
  Shadow s{};
  std::memcpy(s.data(), data, s.size());
  return s;
}

// Gives neighbouring registers different values, so one that is shifted or skipped shows up. With
// first = 0x40, register 7 holds 0x47; sums above 0xFF wrap in the cast.
void fill_shadow(unsigned char first) {
  for (int i = 0; i < stv0299_shadow_size; ++i) data[i] = static_cast<unsigned char>(first + i);
}

// The registers rd_demodf recomputes from the symbol rate at its end.
bool is_sfr(int i) { return i == s0299::SFRH || i == s0299::SFRM || i == s0299::SFRL; }

// The settings the demodulator set-up gives before any file is read.
void start_values() {
  demod_adr = 0xD0;
  demod_xtal = 4000000.0;
  symb_rate = 21096000.0;
  start_up_rxf = 1500000000.0;
}

// Row frequencies are in MHz, so 950 is expected back as 950000000.0 Hz. The PLL_IC line picks the
// SP5659, which makes pll_type 1.
constexpr char kExampleMap[] =
    "#MAX_CH 2\n#PLL_IC SP5659\n% two test channels\n#CH A 950 0 2 64 0\n#CH B 1000.5 1 2 64 3\n";

// Fixture with the scratch files of FilesTest and a known set-up in the globals. The globals
// outlive a test, so a value that a test expects to be left alone must come from here or be set in
// the test itself.
class ConfigFile : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    start_values();
    reg_default();
  }
  // Reads a file holding text; the reader's result must be 0.
  void read_text(const std::string& text) {
    // An ASSERT in a helper leaves the helper and not the test, so after a failed read the
    // caller's checks still run against the old globals.
    write_file("t.cnf", text);
    ASSERT_EQ(rd_demodf("t.cnf"), 0);
  }
};

TEST_F(ConfigFile, WrittenLinesHaveTheExactFormat) {
  iic_mode = 0;
  pll_type = 0;
  pll5055.if_frq(479500000.25);
  pll5055.xtal_f = 4000000.0;
  pll5055.adr_byte = 0xC4;
  // The oscillator is asked for 1234560000 + 479500000.25 = 1714060000.25 Hz. 13712 steps of 125
  // kHz give 1714000000 Hz, so the file holds 1234499999.75 Hz and not the frequency asked for.
  pll5055.direct(1234560000.0);  // 125 kHz steps from the oscillator at rx + IF
  pll5659.adr_byte = 0xC6;       // not the active driver: not written
  symb_rate = 27500000.0;
  std::strcpy(ch_tab_name, "my.map");
  demod_adr = 0xD2;
  afc_sw = 1;
  ber_mode = 2;
  // The products wrap at a byte: register 37 gets 259 - 256 = 3. The same arithmetic builds the
  // expected lines below.
  for (int i = 0; i < stv0299_shadow_size; ++i) data[i] = static_cast<unsigned char>(i * 7);

  ASSERT_EQ(wr_demodf("fmt.cnf"), 0);
  std::string expected =
      "#IIC_MODE\tDIRECT\n"
      "#TUNER_IF\t479500000.250000\n"
      "#PLL_X'TAL\t4000000.000000\n"
      "#SYMBOL_RATE\t27500000.000000\n"
      "#CH_TAB_FILE\tmy.map\n"
      "#RX_FRQUENCY\t1234499999.750000\n"  // 1714 MHz - IF
      "#TU_PLL_ADDR\t0xc4\n"
      "#DEMOD_ADDR\t0xd2\n"
      "#TU_AFC_SW\t1\n"
      "#DEMOD_PORT_COND\t2\n"
      "% ---Register---\n";
  // The loop ends at stv0299_reg_count and not at the shadow size, so a save that also wrote the
  // bytes above the registers would make the text too long.
  for (int i = 0; i < stv0299_reg_count; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "0x%x\n", (i * 7) & 0xFF);
    expected += line;
  }
  EXPECT_EQ(read_file("fmt.cnf"), expected);
  // Pins the first three register lines as literals, which shows that the loop above built
  // lower-case hex without leading zeros.
  EXPECT_NE(expected.find("\n0x0\n0x7\n0xe\n"), std::string::npos);
}

// Mode 2 is saved with the word THROUGH, which reads back as mode 1, so a save and a load do not
// keep 2 apart from 1. The PLL address must come from the driver that pll_type selects.
TEST_F(ConfigFile, ThroughModeAndTheSp5659Driver) {
  iic_mode = 2;
  pll_type = 1;
  pll5659.adr_byte = 0xC6;
  pll5659.xtal_f = 4000000.0;
  ASSERT_EQ(wr_demodf("t.cnf"), 0);
  const std::string text = read_file("t.cnf");
  // With a start position of 0, rfind can match nowhere but at the beginning, so this is a test
  // for a prefix.
  EXPECT_EQ(text.rfind("#IIC_MODE\tTHROUGH\n", 0), 0u);
  EXPECT_NE(text.find("#TU_PLL_ADDR\t0xc6\n"), std::string::npos);
}

// Each setting goes through the file and back. The values differ from the start values and from
// the ones put in between, so a setting that is not read cannot pass by chance.
TEST_F(ConfigFile, WriteThenReadRestoresSettingsAndRegisters) {
  SimBench bench({}, nullptr);
  iic_mode = 0;
  pll_type = 1;
  pll5659.if_frq(10600000000.0 - 9750000000.0);
  pll5659.xtal_f = 4000000.0;
  pll5659.adr_byte = 0xC4;
  pll5659.direct(1500000000.0);
  symb_rate = 27500000.0;
  demod_adr = 0xD2;
  afc_sw = 1;
  ber_mode = 2;
  // Registers 0x00 to 0x05 keep what the fixture left there. The others get a spread of values
  // that wraps at a byte: register 0x06 gets 0x59, register 40 gets 259 - 256 = 3.
  for (int i = 0x06; i < stv0299_reg_count; ++i) data[i] = static_cast<unsigned char>(0x3B + 5 * i);
  get_sfr();  // the symbol-rate registers agree with symb_rate, as after any set-up
  // 0x77 now and 0x11 before the read tell two mistakes apart: 0x77 coming back would mean that
  // the file carried these bytes.
  for (int i = stv0299_reg_count; i < stv0299_shadow_size; ++i) data[i] = 0x77;
  const Shadow saved = shadow();
  // Asked of the driver and not repeated as 1500000000, because the file holds the frequency the
  // synthesizer is really set to, which its step size can move.
  const double rx = pll5659.rd_rxfrq();
  ASSERT_EQ(wr_demodf("round.cnf"), 0);

  // Everything the file holds is changed before it is read back.
  iic_mode = 1;
  // Both drivers are spoiled although only the active one was written, since the reader must give
  // the same IF, crystal frequency and address to both.
  for (auto* d : {&pll5659.if_f, &pll5055.if_f}) *d = 1.0;
  pll5659.xtal_f = pll5055.xtal_f = 2.0;
  pll5659.adr_byte = pll5055.adr_byte = 0x10;
  symb_rate = 1.0;
  start_up_rxf = 3.0;
  demod_adr = 0x20;
  afc_sw = 0;
  ber_mode = 0;
  std::memset(data, 0x11, stv0299_shadow_size);

  ASSERT_EQ(rd_demodf("round.cnf"), 0);
  EXPECT_EQ(iic_mode, 0);
  EXPECT_DOUBLE_EQ(pll5659.if_frq(), 850000000.0);
  EXPECT_DOUBLE_EQ(pll5055.if_frq(), 850000000.0);
  EXPECT_DOUBLE_EQ(pll5659.xtal_f, 4000000.0);
  EXPECT_DOUBLE_EQ(pll5055.xtal_f, 4000000.0);
  EXPECT_EQ(pll5659.adr_byte, 0xC4);
  EXPECT_EQ(pll5055.adr_byte, 0xC4);
  EXPECT_DOUBLE_EQ(symb_rate, 27500000.0);
  // The frequency line goes to start_up_rxf, the value kept for the tuning at start-up.
  EXPECT_DOUBLE_EQ(start_up_rxf, rx);
  EXPECT_EQ(demod_adr, 0xD2);
  EXPECT_EQ(afc_sw, 1);
  EXPECT_EQ(ber_mode, 2);
  const Shadow got = shadow();
  for (int i = 0; i < stv0299_reg_count; ++i) EXPECT_EQ(got[i], saved[i]) << "register " << i;
  // Above the register set nothing is written or read.
  for (int i = stv0299_reg_count; i < stv0299_shadow_size; ++i) EXPECT_EQ(got[i], 0x11) << i;
}

// The entry ends at the end of the file without a line feed and must still count. All the other
// settings are then compared with their values from before the read.
TEST_F(ConfigFile, OnlySymbolRateWithoutLineEndChangesNothingElse) {
  fill_shadow(3);
  // What the same start gives when only the symbol rate changes.
  symb_rate = 5000000.0;
  get_sfr();
  const Shadow expected = shadow();
  // The computation above changed the symbol-rate registers, so the same bytes and the old rate
  // are put back. A match after the read then comes from the reader's own recomputation.
  fill_shadow(3);
  symb_rate = 21096000.0;
  std::strcpy(ch_tab_name, "keep.map");

  read_text("#SYMBOL_RATE\t5000000");
  EXPECT_DOUBLE_EQ(symb_rate, 5000000.0);
  EXPECT_EQ(shadow(), expected);
  EXPECT_EQ(iic_mode, 1);
  EXPECT_EQ(demod_adr, 0xD0);
  EXPECT_EQ(pll5055.adr_byte, 0xC2);
  EXPECT_EQ(pll5659.adr_byte, 0xC2);
  EXPECT_DOUBLE_EQ(start_up_rxf, 1500000000.0);
  EXPECT_DOUBLE_EQ(pll5659.if_frq(), 0.0);
  EXPECT_EQ(afc_sw, 0);
  EXPECT_EQ(ber_mode, 0);
  EXPECT_STREQ(ch_tab_name, "keep.map");
}

// Each start value differs from what the word would set if it were taken, so a refused word shows
// as no change. A carriage return after the word is accepted; a key in lower case or an unknown
// word such as MANUAL leaves the mode, even the value 2.
TEST_F(ConfigFile, BusModeWordsAreCaseSensitive) {
  struct Case {
    int before;
    const char* text;
    int after;
  } cases[] = {
      {1, "#IIC_MODE\tdirect\n", 1},   {1, "#IIC_MODE\tDIRECT\n", 0},
      {0, "#IIC_MODE\tTHROUGH\n", 1},  {0, "#IIC_MODE\tThrough\n", 0},
      {1, "#IIC_MODE\tDIRECT\r\n", 0}, {1, "#iic_mode\tDIRECT\n", 1},
      {2, "#IIC_MODE\tMANUAL\n", 2},
  };
  for (const auto& c : cases) {
    iic_mode = c.before;
    read_text(c.text);
    EXPECT_EQ(iic_mode, c.after) << c.text;
  }
}

// An address that does not fit a byte is replaced by the default, 0xD0 for the demodulator and
// 0xC2 for the PLL, and is not cut to its low byte: 300 would otherwise give 0x2C. The start
// values 0x20 and 0x10 are no defaults, so they show that the address a line does not name stays
// as it was.
TEST_F(ConfigFile, AddressesOutOfRangeTakeTheirDefaults) {
  struct Case {
    const char* text;
    int demod;
    int pll;
  } cases[] = {
      {"#DEMOD_ADDR\t0x1d0\n", 0xD0, 0x10},  {"#DEMOD_ADDR\t0xd2\n", 0xD2, 0x10},
      {"#DEMOD_ADDR\t-1\n", 0xD0, 0x10},     {"#TU_PLL_ADDR\t300\n", 0x20, 0xC2},
      {"#TU_PLL_ADDR\t0xc6\n", 0x20, 0xC6},  {"#TU_PLL_ADDR\t198\n", 0x20, 0xC6},
      {"#TU_PLL_ADDR\t0x1234567890abcdef0\n", 0x20, 0xC2},
  };
  for (const auto& c : cases) {
    demod_adr = 0x20;
    pll5055.adr_byte = pll5659.adr_byte = 0x10;
    read_text(c.text);
    EXPECT_EQ(demod_adr, c.demod) << c.text;
    EXPECT_EQ(pll5055.adr_byte, c.pll) << c.text;
    EXPECT_EQ(pll5659.adr_byte, c.pll) << c.text;
  }
}

// The prefix picks the base as in C: 012 is octal 10, 12 is decimal, and 0X works like 0x. Blanks
// and tabs separate values just as line feeds do, so the fourth line alone fills registers 3, 4
// and 5.
TEST_F(ConfigFile, RegisterValuesTakeTheBaseOfTheirPrefix) {
  fill_shadow(0x40);
  read_text("0x123\n012\n12\n-3 0XfF\t255\n256\n");
  const Shadow got = shadow();
  // Values outside 0 to 255 (0x123, -3 and 256) become 0 but still use up their place; dropping
  // them would move the later values down.
  const std::array<int, 7> expected{0, 10, 12, 0, 0xFF, 255, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], expected[i]) << "register " << i;
  // Registers the file gives no value keep theirs (the SFR registers are
  // recomputed from the symbol rate).
  for (int i = 7; i < stv0299_reg_count; ++i) {
    if (!is_sfr(i)) {
      EXPECT_EQ(got[i], 0x40 + i) << "register " << i;
    }
  }
}

// Register values go by their order and carry no number, so comments, indented ones too, and
// setting lines in between must not advance the register index.
TEST_F(ConfigFile, CommentsAnywhereDoNotShiftTheRegisters) {
  read_text("% head\n0x1\n% between\n   % indented\n0x2\n#TU_AFC_SW\t1\n0x3\n%last without end");
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[1], 2);
  EXPECT_EQ(data[2], 3);
  EXPECT_EQ(afc_sw, 1);
}

TEST_F(ConfigFile, MoreValuesThanTheListHoldsUseTheFirst53) {
  std::string text;
  // The remainder keeps every value below 200 and so within a byte, and for the registers that are
  // filled the value equals the index.
  for (int i = 0; i < 300; ++i) text += std::to_string(i % 200) + "\n";
  // Index 0x35 is 53, the first byte past the 53 values used. A 54th value stored there would
  // leave 53 in place of 0x99.
  data[0x35] = 0x99;
  EXPECT_NO_THROW(read_text(text)) << "the end mark must fit in the list";
  for (int i = 0; i < stv0299_reg_count; ++i) {
    if (!is_sfr(i)) {
      EXPECT_EQ(data[i], i) << "register " << i;
    }
  }
  EXPECT_EQ(data[0x35], 0x99);
}

TEST_F(ConfigFile, ReadingAndWritingLeaveNoFileOpen) {
  // Counting opens a descriptor of its own for /proc/self/fd. Both counts contain it, so it
  // cancels out in the comparison.
  auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  const auto before = open_files();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(wr_demodf("t.cnf"), 0);
    read_text("0x1\n#SYMBOL_RATE\t27500000\n");
  }
  EXPECT_EQ(open_files(), before);
}

// Covers both sides of the reader's line limit. A setting line that is too long is not dropped: it
// is cut, and its tail is read as an entry of its own.
TEST_F(ConfigFile, SettingLineIsReadWithSixtyFourCharacters) {
  const std::string key = "DEMOD_PORT_COND";
  // 62 characters after '#', then the line feed: one whole setting.
  const unsigned char id = data[0];
  // The key's 15 characters, 46 tabs and the digit make 62; '#' and the line feed bring the line
  // to 64.
  read_text("#" + key + std::string(62 - key.size() - 1, '\t') + "2\n");
  EXPECT_EQ(ber_mode, 2);
  EXPECT_EQ(data[0], id);
  // 63 characters after '#': the line is cut there and the rest of it is the
  // next entry, here a register value.
  ber_mode = 1;
  // The key's 15 characters and 48 tabs make 63, so the cut falls just before 0x7. The setting is
  // left without a value and reads as 0, and 0x7 lands in register 0.
  read_text("#" + key + std::string(63 - key.size(), '\t') + "0x7\n");
  EXPECT_EQ(ber_mode, 0);
  EXPECT_EQ(data[0], 7);
}

// Both ends of the range, 1000000 and 50000000, are accepted. Anything else, including an empty
// value and 1e999, which overflows to infinity, gives 21096000. This is a replacement and not a
// refusal: 999999 is read while 1000000 is still set, and the result is the default.
TEST_F(ConfigFile, SymbolRateOutsideTheRangeIsReplaced) {
  struct Case {
    const char* value;
    double expected;
  } cases[] = {{"50000001", 21096000.0}, {"50000000", 50000000.0}, {"47500000", 47500000.0},
               {"45000000", 45000000.0}, {"1000000", 1000000.0},
               {"999999", 21096000.0},   {"nan", 21096000.0},      {"1e999", 21096000.0},
               {"-27500000", 21096000.0}, {"", 21096000.0}};
  for (const auto& c : cases) {
    read_text(std::string("#SYMBOL_RATE\t") + c.value + "\n");
    EXPECT_DOUBLE_EQ(symb_rate, c.expected) << c.value;
  }
}

// Unlike the symbol rate, these settings have no default to fall back on: a value that is not
// finite leaves the old one. The second read shows that the same keys do take ordinary numbers.
TEST_F(ConfigFile, FrequenciesThatAreNoNumbersKeepTheSetting) {
  pll5055.if_frq(1.0);
  pll5659.if_frq(1.0);
  pll5055.xtal_f = pll5659.xtal_f = 4000000.0;
  read_text("#TUNER_IF\tnan\n#PLL_X'TAL\tinf\n#RX_FRQUENCY\t-1e400\n");
  EXPECT_DOUBLE_EQ(pll5055.if_frq(), 1.0);
  EXPECT_DOUBLE_EQ(pll5659.if_frq(), 1.0);
  EXPECT_DOUBLE_EQ(pll5659.xtal_f, 4000000.0);
  EXPECT_DOUBLE_EQ(start_up_rxf, 1500000000.0);
  read_text("#TUNER_IF\t480000000\n#PLL_X'TAL\t8000000.5\n#RX_FRQUENCY\t1750000000.000000\n");
  EXPECT_DOUBLE_EQ(pll5055.if_frq(), 480000000.0);
  EXPECT_DOUBLE_EQ(pll5659.xtal_f, 8000000.5);
  EXPECT_DOUBLE_EQ(start_up_rxf, 1750000000.0);
}

// A hostile set-up: values out of range are refused as they are read, so
// what the tool saves of it reads back whole, every register in its place.
TEST_F(ConfigFile, HostileValuesAreRefusedAndTheSaveReadsBackWhole) {
  const std::string long_name(300, 'm');
  // One function per case fetches the setting its line aims at, so a single loop can check them
  // all. Whole numbers are cast to double to share the signature, and the map name is judged by
  // its length.
  const struct {
    std::string line;
    double (*setting)();
  } cases[] = {
      {"#PLL_X'TAL\t1e308", [] { return pll5659.xtal_f; }},
      {"#PLL_X'TAL\t0", [] { return pll5055.xtal_f; }},
      {"#TUNER_IF\t1e300", [] { return pll5659.if_frq(); }},
      {"#TUNER_IF\t-1e300", [] { return pll5055.if_frq(); }},
      {"#RX_FRQUENCY\t1e308", [] { return start_up_rxf; }},
      {"#RX_FRQUENCY\t10", [] { return start_up_rxf; }},
      {"#TU_AFC_SW\t-1", [] { return static_cast<double>(afc_sw); }},
      {"#DEMOD_PORT_COND\t99999", [] { return static_cast<double>(ber_mode); }},
      {"#CH_TAB_FILE\t" + long_name.substr(0, 49), [] { return static_cast<double>(std::strlen(ch_tab_name)); }},
  };
  // Everything is set to valid values before each case, because the save in the loop writes all
  // settings and not just the one under test.
  for (const auto& c : cases) {
    pll5055.xtal_f = pll5659.xtal_f = 4000000.0;
    pll5055.if_frq(479500000.0);
    pll5659.if_frq(479500000.0);
    start_up_rxf = 1500000000.0;
    afc_sw = 1;
    ber_mode = 2;
    ch_tab_name[0] = '\0';
    const double before = c.setting();
    fill_shadow(0x10);
    std::string regs;
    // The decimal digits are read as hex: register 0 gets "0x20", which is 32, and register 10
    // gets "0x30", which is 48. The values differ from each other, so a shift by one place shows.
    for (int i = 0; i < stv0299_reg_count; ++i) regs += "0x" + std::to_string(20 + i) + "\n";
    read_text(c.line + "\n% ---Register---\n" + regs);
    EXPECT_DOUBLE_EQ(c.setting(), before) << c.line << ": refused";
    const Shadow loaded = shadow();
    ASSERT_EQ(wr_demodf("back.cnf"), 0) << c.line;
    std::stringstream saved(read_file("back.cnf"));
    for (std::string l; std::getline(saved, l);) {
      if (l[0] == '#') {
        // 62 characters after '#' is the longest line the reader takes whole. One more and its
        // tail would become a register value, moving all the registers after it.
        EXPECT_LE(l.size(), 62u + 1) << c.line << ": the reader reads " << l;
      }
    }
    // A different filling from the one before the first read, so that the registers compared next
    // must have come from the saved file.
    fill_shadow(0x40);
    ASSERT_EQ(rd_demodf("back.cnf"), 0);
    const Shadow again = shadow();
    for (int i = 0; i < stv0299_reg_count; ++i) {
      if (!is_sfr(i)) {
        EXPECT_EQ(again[i], loaded[i]) << c.line << ": register 0x" << std::hex << i;
      }
    }
    EXPECT_DOUBLE_EQ(c.setting(), before) << c.line << ": read back";
  }
  // A value no file can bring in (set by hand here) is no save at all.
  pll5659.xtal_f = 1e308;
  // The save itself reports the failure and creates no file under the name.
  EXPECT_EQ(wr_demodf("huge.cnf"), 1);
  EXPECT_FALSE(std::filesystem::exists("huge.cnf"));
}

// Follows one map entry through all it sets off: the map fills the driver, channel 1 is tuned, the
// synthesizer gets its frequency and the displayed value follows.
TEST_F(ConfigFile, ChannelMapEntryLoadsTheMapAndTunesChannel1) {
  sim::ModuleOptions options;
  options.tuner_through = false;
  SimBench bench(options, sim::make_sp5659());
  port_ini();
  pll_type = 0;  // the map's PLL_IC line selects the SP5659
  write_file("a.map", kExampleMap);

  // With an IF of 0 the oscillator frequency equals the received one, so 950 MHz can be checked
  // directly at the simulated tuner. The carriage return must not become part of the file name.
  read_text("#TUNER_IF\t0\n#CH_TAB_FILE\ta.map\r\n");
  EXPECT_STREQ(ch_tab_name, "a.map");
  EXPECT_EQ(pll_type, 1);
  EXPECT_EQ(pll5659.show_max_ch(), 2);
  EXPECT_EQ(pll5659.ch_idx, 1);
  EXPECT_DOUBLE_EQ(pll5659.rd_rxfrq(), 950000000.0);
  EXPECT_DOUBLE_EQ(bench.module().tuner()->lo_hz(), 950000000.0);  // sent to the synthesizer
  // Held in MHz, while the driver works in Hz.
  EXPECT_DOUBLE_EQ(sig_inf.p_double[0], 950.0);
}

// Covers a map with an invalid row (frequency 0), a map that does not exist and an empty name. The
// old name and both channel counts of 25 stay, and the configuration file as a whole still reads
// with result 0.
TEST_F(ConfigFile, ChannelMapEntryThatDoesNotLoadChangesNothing) {
  std::strcpy(ch_tab_name, "old.map");
  write_file("bad.map", "#MAX_CH 1\n#CH A 0 0 2 64 0\n");
  for (const char* entry : {"#CH_TAB_FILE\tbad.map\n", "#CH_TAB_FILE\tnone.map\n", "#CH_TAB_FILE\t\n"}) {
    read_text(entry);
    EXPECT_STREQ(ch_tab_name, "old.map") << entry;
    EXPECT_EQ(pll5659.show_max_ch(), 25) << entry;
    EXPECT_EQ(pll5055.show_max_ch(), 25) << entry;
  }
}

TEST_F(ConfigFile, MissingFileFailsAndChangesNothing) {
  fill_shadow(1);
  const Shadow before = shadow();
  EXPECT_EQ(rd_demodf("none.cnf"), 1);
  EXPECT_EQ(shadow(), before);
  EXPECT_DOUBLE_EQ(symb_rate, 21096000.0);
}

// Finding, reading and saving must all settle on the same existing file; a save that took the
// typed spelling literally would leave ABC.CNF and abc.cnf side by side.
TEST_F(ConfigFile, NamesAreFoundWithoutRegardToCase) {
  write_file("ABC.CNF", "#TU_AFC_SW\t1\n");
  write_file("x.map", "");
  EXPECT_EQ(is_file_exist("abc.cnf"), 1);
  EXPECT_EQ(is_file_exist("x.map"), 0);  // only configuration files count
  EXPECT_EQ(is_file_exist("ab.cnf"), 0);
  EXPECT_EQ(rd_demodf("abc.cnf"), 0);
  EXPECT_EQ(afc_sw, 1);
  // Saving under the name the user typed replaces the file that is there.
  ASSERT_EQ(wr_demodf("abc.cnf"), 0);
  EXPECT_EQ(dir_entries(), (std::vector<std::string>{"ABC.CNF", "x.map"}));
  EXPECT_EQ(read_file("ABC.CNF").rfind("#IIC_MODE", 0), 0u);
}

// The loaders tell three outcomes apart: 1 when there is no file, -1 after a device error and 0
// when the file was loaded.
TEST_F(ConfigFile, StartUpLoaders) {
  EXPECT_EQ(ld_last_demodf(), 1);
  EXPECT_EQ(ld_default_demodf(), 1);

  write_file("Last.CNF", "#TU_AFC_SW\t1\n");
  write_file("default.cnf", "#DEMOD_PORT_COND\t2\n");
  platform::FileFaults f;
  f.open_read = EIO;
  platform::inject_file_faults(f);
  EXPECT_EQ(ld_last_demodf(), -1);
  EXPECT_EQ(DeviceError, 0);
  EXPECT_EQ(afc_sw, 0);

  // The fault struck once and is used up, so the same call now succeeds without disarming it.
  EXPECT_EQ(ld_last_demodf(), 0);
  EXPECT_EQ(afc_sw, 1);
  EXPECT_EQ(ld_default_demodf(), 0);
  EXPECT_EQ(ber_mode, 2);
}

// Deleting takes two steps. del_last_cnf renames the file to last.cnf~, where the start-up loader
// does not find it; then restore_last_cnf brings it back or drop_last_cnf removes it for good.
// default.cnf must come through all of this untouched.
TEST_F(ConfigFile, DeletingLastCnf) {
  EXPECT_EQ(del_last_cnf(), 1);
  write_file("LAST.cnf", "x");
  write_file("default.cnf", "x");
  platform::FileFaults f;
  f.remove = EIO;
  platform::inject_file_faults(f);
  EXPECT_EQ(del_last_cnf(), -1);
  EXPECT_EQ(DeviceError, 0);
  EXPECT_EQ(del_last_cnf(), 0);
  EXPECT_EQ(dir_entries(), (std::vector<std::string>{"default.cnf", "last.cnf~"})) << "kept aside";
  EXPECT_EQ(ld_last_demodf(), 1) << "no start loads it as it is";
  restore_last_cnf();
  EXPECT_EQ(dir_entries(), (std::vector<std::string>{"default.cnf", "last.cnf"})) << "ended without the question";
  EXPECT_EQ(del_last_cnf(), 0);
  drop_last_cnf();
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"default.cnf"}) << "the question answered";
}

// default and f0 to f15 already make 17 candidates for 15 slots, so f8 and f9 fall off the end.
// The folder dir.cnf would sort right after default, and its absence there shows that folders are
// not offered.
TEST_F(ConfigFile, ListingSkipsLastAndStopsAtFifteen) {
  write_file("last.cnf", "x");
  write_file("LAST.CNF", "x");
  write_file("default.cnf", "x");
  for (int i = 0; i < 16; ++i) write_file("f" + std::to_string(i) + (i % 2 ? ".CNF" : ".cnf"), "x");
  write_file("other.map", "x");
  write_file("twelvechars1.cnf", "x");
  std::filesystem::create_directory("dir.cnf");

  // Room for 20 slots, more than may be filled, with '@' in every byte: a write past the limit
  // stays inside the array and can be seen.
  std::array<char, 20 * cnf_slot_size> slots{};
  slots.fill('@');
  const int n = get_cnf_list(slots.data());
  ASSERT_EQ(n, 15);
  // By name without regard to case, whatever order the directory yields.
  const char* expected[] = {"default", "f0", "f1", "f10", "f11", "f12", "f13", "f14",
                            "f15",     "f2", "f3", "f4",  "f5",  "f6",  "f7"};
  for (int i = 0; i < n; ++i) EXPECT_STREQ(slots.data() + i * cnf_slot_size, expected[i]) << "slot " << i;
  EXPECT_EQ(slots[15 * cnf_slot_size], '@');  // nothing beyond the fifteenth slot
}

// A name is offered without its extension and must fit its slot: 12 characters are accepted and 13
// are not. A name with a second dot, such as a.b, is left out as well.
TEST_F(ConfigFile, ListingOffersOnlyNamesItCanOpenAgain) {
  write_file("default.cnf", "x");
  write_file("a.b.cnf", "x");
  write_file("thirteenchars.cnf", "x");
  write_file("twelvechars1.cnf", "x");
  std::array<char, cnf_list_max * cnf_slot_size> slots{};
  ASSERT_EQ(get_cnf_list(slots.data()), 2);
  // The braces make two strings, each read from the start of a slot up to its terminator, and not
  // a range between the two pointers.
  std::vector<std::string> got{slots.data(), slots.data() + cnf_slot_size};
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"default", "twelvechars1"}));
}

// A failed search gives -1, which callers must keep apart from 0 for an empty list. The next call
// works again because the flag was cleared and the fault is used up.
TEST_F(ConfigFile, ListingAfterADeviceError) {
  write_file("a.cnf", "x");
  platform::FileFaults f;
  f.search = EIO;
  platform::inject_file_faults(f);
  std::array<char, cnf_list_max * cnf_slot_size> slots{};
  EXPECT_EQ(get_cnf_list(slots.data()), -1);
  EXPECT_EQ(DeviceError, 0);
  EXPECT_EQ(get_cnf_list(slots.data()), 1);
}

// Two ways to fail before anything is written: a device error already flagged, which prints
// wr_dev, and an open that fails by itself, which prints nothing. Neither may leave a file behind.
TEST_F(ConfigFile, OpeningForWritingAfterADeviceError) {
  DeviceError = 1;  // reported while the file was being opened
  FILE* fp = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(open_wr_f("w.cnf", &fp), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "wr_dev\n");
  EXPECT_EQ(DeviceError, 0);
  EXPECT_TRUE(dir_entries().empty());

  platform::FileFaults f;
  f.open_replace = EROFS;
  platform::inject_file_faults(f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(wr_demodf("w.cnf"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(DeviceError, 0);
  EXPECT_TRUE(dir_entries().empty());
}

// A save that fails at any point leaves the previous file as it was.
TEST_F(ConfigFile, FailedSaveKeepsThePreviousFile) {
  const std::string old_text = "#TU_AFC_SW\t1\n% the user's set-up\n0x1\n";
  struct Case {
    const char* what;
    platform::FileFaults fault;
  };
  // One fault for each stage of a save: create, write, sync, close and rename. write_after sets
  // how far the writing gets before the error, so both an empty and a partly written temporary are
  // covered.
  platform::FileFaults create, full_at_once, full_part_way, io_part_way, sync, close, rename;
  create.open_replace = ENOSPC;
  full_at_once.write_after = 0;
  full_at_once.write = ENOSPC;
  full_part_way.write_after = 100;
  full_part_way.write = ENOSPC;
  io_part_way.write_after = 300;
  io_part_way.write = EIO;
  sync.sync = EIO;
  close.close = EDQUOT;  // a quota or a network file system that says so only at the close
  rename.rename = EXDEV;
  const Case cases[] = {{"cannot create", create},          {"disk full at once", full_at_once},
                        {"disk full part way", full_part_way}, {"I/O error part way", io_part_way},
                        {"sync fails", sync},                  {"close fails", close},
                        {"rename fails", rename}};
  for (const auto& c : cases) {
    // The old file is in place before the fault is armed, so the fault is left for the save.
    write_file("abc.cnf", old_text);
    platform::inject_file_faults(c.fault);
    EXPECT_EQ(wr_demodf("abc.cnf"), 1) << c.what;
    EXPECT_EQ(read_file("abc.cnf"), old_text) << c.what;
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"abc.cnf"}) << c.what;  // no temporary left
    EXPECT_EQ(DeviceError, 0) << c.what;
    // Disarms a fault that may not have been used up, so that it cannot reach into the next case.
    platform::inject_file_faults({});
  }
  // A new name that fails to save leaves nothing at all.
  platform::FileFaults f;
  f.write_after = 10;
  f.write = ENOSPC;
  platform::inject_file_faults(f);
  EXPECT_EQ(wr_demodf("new.cnf"), 1);
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"abc.cnf"});
}

TEST_F(ConfigFile, InterruptedSaveLeavesThePreviousFileAndNoListedName) {
  const std::string old_text = "#TU_AFC_SW\t1\n";
  write_file("abc.cnf", old_text);
  FILE* fp = nullptr;
  ASSERT_EQ(open_wr_f("abc.cnf", &fp), 0);
  std::fputs("#IIC_MODE\tDIRECT\n#TUNER_IF\t0.0", fp);
  // Pushes the half-written text out of the stdio buffer, so that it is really on disk when the
  // old file and the listing are checked.
  std::fflush(fp);
  // The program could be killed here: the old file is untouched and the
  // half-written one is not offered by the listing.
  EXPECT_EQ(read_file("abc.cnf"), old_text);
  std::array<char, cnf_list_max * cnf_slot_size> slots{};
  EXPECT_EQ(get_cnf_list(slots.data()), 1);
  EXPECT_STREQ(slots.data(), "abc");
  // Ends the save without renaming; the temporary goes and abc.cnf stays the only entry.
  platform::abandon_replace(fp);
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"abc.cnf"});
}

// A save meets whatever the name holds. A regular file, also through a link,
// is replaced whole (the link kept); a FIFO, a device node or a folder,
// named or linked to, is refused and stays what it was, nothing left beside.
TEST_F(ConfigFile, SaveReplacesOnlyRegularFilesWhateverTheNameLinksTo) {
  namespace fs = std::filesystem;
  // The real things live in a subfolder and the links to them outside it, so a temporary left
  // beside the link or beside its target can be told apart.
  fs::create_directory("kinds");
  write_file("kinds/real.cnf", "old");
  ASSERT_EQ(::mkfifo("kinds/pipe", 0644), 0);
  fs::create_directory("kinds/folder.cnf");
  // /dev/zero's numbers, under the scratch folder: written to, it would take anything.
  const bool device = ::mknod("kinds/zero", S_IFCHR | 0666, ::makedev(1, 5)) == 0;
  // Kept at once, because later calls overwrite errno and the reason is printed at the end of the
  // test.
  const int mknod_errno = errno;

  struct Case {
    const char* name;
    const char* links_to;  // nullptr: the name itself is the thing
    fs::file_type kind;    // what the thing is, before and after
    bool saved;
  };
  const Case cases[] = {
      {"kinds/real.cnf", nullptr, fs::file_type::regular, true},
      {"real.cnf", "kinds/real.cnf", fs::file_type::regular, true},
      {"kinds/pipe", nullptr, fs::file_type::fifo, false},
      {"pipe.cnf", "kinds/pipe", fs::file_type::fifo, false},
      {"kinds/folder.cnf", nullptr, fs::file_type::directory, false},
      {"folder.cnf", "kinds/folder.cnf", fs::file_type::directory, false},
      {"kinds/zero", nullptr, fs::file_type::character, false},
      {"zero.cnf", "kinds/zero", fs::file_type::character, false},
  };
  for (const Case& c : cases) {
    if (c.kind == fs::file_type::character && !device) continue;
    const std::string thing = c.links_to ? c.links_to : c.name;
    // A relative link target counts from the folder that holds the link, which here is the current
    // one, so the path under kinds can be used as it is.
    if (c.links_to) fs::create_symlink(fs::path(c.links_to).lexically_relative("."), c.name);
    write_file("kinds/real.cnf", "old");
    // Taken after the link is made, so that the link itself is not counted as something the save
    // left behind.
    const auto entries_before = dir_entries();
    afc_sw = 1;
    EXPECT_EQ(wr_demodf(c.name), c.saved ? 0 : 1) << c.name;
    // Cleared after the save, so a 1 read back below must come from the file.
    afc_sw = 0;
    // symlink_status does not follow links, so a FIFO or device node replaced by a regular file or
    // a link would show here.
    EXPECT_EQ(fs::symlink_status(thing).type(), c.kind) << c.name;
    if (c.links_to) {
      EXPECT_TRUE(fs::is_symlink(c.name)) << c.name << ": the link stays";
    }
    if (c.saved) {
      EXPECT_EQ(read_file(thing).rfind("#IIC_MODE\t", 0), 0u) << c.name;
      ASSERT_EQ(rd_demodf(c.name), 0) << c.name;
      EXPECT_EQ(afc_sw, 1) << c.name;
    }
    EXPECT_EQ(dir_entries(), entries_before) << c.name << ": no temporary left";
    std::vector<std::string> in_kinds;
    for (const auto& e : fs::directory_iterator("kinds")) in_kinds.push_back(e.path().filename().string());
    std::sort(in_kinds.begin(), in_kinds.end());
    std::vector<std::string> expected = {"folder.cnf", "pipe", "real.cnf"};
    if (device) expected.push_back("zero");
    EXPECT_EQ(in_kinds, expected) << c.name << ": no temporary left";
    EXPECT_EQ(DeviceError, 0) << c.name;
  }
  // Comes last so that the other kinds have been checked by then; the test is reported as skipped
  // and not as fully passed.
  if (!device) GTEST_SKIP() << "mknod is not permitted here (" << std::strerror(mknod_errno) << "): the device cases were left out";
}

// The plain case: the setting is cleared between save and load, and the one directory entry shows
// that the temporary took over the old name.
TEST_F(ConfigFile, SuccessfulSaveReplacesThePreviousFile) {
  write_file("abc.cnf", "old");
  afc_sw = 1;
  ASSERT_EQ(wr_demodf("abc.cnf"), 0);
  afc_sw = 0;
  ASSERT_EQ(rd_demodf("abc.cnf"), 0);
  EXPECT_EQ(afc_sw, 1);
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"abc.cnf"});
}

}  // namespace
