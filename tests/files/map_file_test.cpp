/*
 * Loads channel maps, text files with #PLL_IC, #MAX_CH and #CH lines, and checks the helpers that
 * list and find them. rd_mapf goes through the file in passes, first for the PLL type, then for
 * the channel count, then for the rows, and the tests call these passes directly as well as
 * through it. A successful load fills the tables of both drivers and selects channel 1. A failed
 * one leaves both tables alone, though a PLL type read in the first pass stays set.
 */
#include "files/map_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "platform/files/files.h"
#include "scratch.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace {

constexpr char kExample[] =
    "#MAX_CH 2\n#PLL_IC SP5659\n% two test channels\n#CH A 950 0 2 64 0\n#CH B 1000.5 1 2 64 3\n";

// Names are compared as strings, so bytes after the terminator do not matter. Frequencies are
// compared exactly, since an untouched or copied row must match to the bit.
bool same_row(const ch_data_str& a, const ch_data_str& b) {
  return std::strcmp(a.ch_name, b.ch_name) == 0 && a.rx_f == b.rx_f && a.charge_pump == b.charge_pump &&
         a.psc_div == b.psc_div && a.ref_div == b.ref_div && a.port_bits == b.port_bits;
}

// A driver's whole table, to show that a failed load leaves it as it was.
struct Table {
  int max_ch;
  int ch_idx;
  std::vector<ch_data_str> rows;
};

// Takes max_ch + 1 rows: row 0 is for direct tuning and the channels run from 1 to max_ch.
Table table_of(channel& d) { return {d.max_ch, d.ch_idx, {d.dbs_ch, d.dbs_ch + d.max_ch + 1}}; }

void expect_same_table(const Table& a, channel& d, const char* what) {
  const Table b = table_of(d);
  EXPECT_EQ(a.max_ch, b.max_ch) << what;
  EXPECT_EQ(a.ch_idx, b.ch_idx) << what;
  // Stops here if the sizes differ, as the loop indexes both tables by the size of the first.
  ASSERT_EQ(a.rows.size(), b.rows.size()) << what;
  for (std::size_t i = 0; i < a.rows.size(); ++i) EXPECT_TRUE(same_row(a.rows[i], b.rows[i])) << what << " row " << i;
}

class MapFile : public FilesTest {
 protected:
  // Hands back the result of rd_mapf unchecked, because many tests expect the load to fail.
  int load(const std::string& text) {
    write_file("t.map", text);
    return rd_mapf("t.map");
  }
};

// Both drivers start on other channels, 5 and 7, so that a channel index of 1 afterwards is the
// work of the load.
TEST_F(MapFile, ExampleFileLoadsBothDrivers) {
  pll_type = 0;
  pll5055.ch_no(5);
  pll5659.ch_no(7);
  ASSERT_EQ(load(kExample), 0);
  EXPECT_EQ(pll_type, 1);
  // The casts give the list one element type; pointers to two different driver classes would not
  // deduce.
  for (channel* d : {static_cast<channel*>(&pll5055), static_cast<channel*>(&pll5659)}) {
    EXPECT_EQ(d->show_max_ch(), 2);
    EXPECT_EQ(d->ch_idx, 1);
    EXPECT_STREQ(d->dbs_ch[1].ch_name, "A");
    EXPECT_DOUBLE_EQ(d->dbs_ch[1].rx_f, 950e6);
    EXPECT_EQ(d->dbs_ch[1].psc_div, 2);
    EXPECT_EQ(d->dbs_ch[1].ref_div, 64);
    EXPECT_STREQ(d->dbs_ch[2].ch_name, "B");
    EXPECT_DOUBLE_EQ(d->dbs_ch[2].rx_f, 1000.5e6);
    EXPECT_EQ(d->dbs_ch[2].charge_pump, 1);
    EXPECT_EQ(d->dbs_ch[2].port_bits, 3);
    EXPECT_TRUE(same_row(d->dbs_ch[0], d->dbs_ch[1]));  // the direct-tuning row starts as channel 1
  }
}

// Each text goes through the search alone and then through a whole load. 7 is no valid type, so it
// shows that the output is left alone when nothing is found.
TEST_F(MapFile, PllTypeLine) {
  struct Case {
    const char* text;
    int found;  // -1: find_pll_type reports none
  } cases[] = {
      {"#PLL_IC SP5055\n", 0},
      {"#PLL_IC\tSP5659\r\n", 1},
      {"#MAX_CH 1\n", -1},
      {"#PLL_IC SP5659x\n#PLL_IC SP5055\n", -1},  // only the first line is looked at
      {"#PLL_IC SP5659 \n", -1},                  // trailing blanks count
      {"#PLL_IC sp5055\n", -1},
      {"% #PLL_IC SP5055\n#PLL_IC SP5659\n", 1},
  };
  for (const auto& c : cases) {
    write_file("t.map", c.text);
    int type = 7;
    EXPECT_EQ(find_pll_type("t.map", &type), c.found < 0 ? 1 : 0) << c.text;
    EXPECT_EQ(type, c.found < 0 ? 7 : c.found) << c.text;
    // Run from both types, so that a text without a usable type line is seen to keep the old type
    // and not to fall back to a fixed one.
    for (int before : {0, 1}) {
      pll_type = before;
      load(std::string(c.text) + "#MAX_CH 1\n#CH A 950 0 2 64 0\n");
      EXPECT_EQ(pll_type, c.found < 0 ? before : c.found) << c.text;
    }
  }
  int type = 7;
  EXPECT_EQ(find_pll_type("none.map", &type), 1);
}

// The last count in the file wins, and trailing letters after the digits are ignored. A number too
// large for an int stops at 2147483647. A missing file gives 0 just like a missing line, so the
// result does not tell the two apart.
TEST_F(MapFile, ChannelCountIsTheLastMaxChLine) {
  struct Case {
    const char* text;
    int max_ch;
  } cases[] = {
      {"#MAX_CH 3\n#MAX_CH 12\n", 12},
      {"text#MAX_CH 4\n", 4},  // a '#' inside ordinary text starts a keyword line
      {"#MAX_CH 5abc\n", 5},
      {"#MAX_CH\n", 0},
      {"#MAX_CH -2\n", -2},
      {"#MAX_CH 99999999999999999999\n", 2147483647},
      {"#MAX_CH 2\n\xff#MAX_CH 5\n", 2},  // 0xFF ends the pass
      {"% #MAX_CH 9\n#MAX_CH 1", 1},
      {"#MAX_CHX 3\n", 0},
  };
  for (const auto& c : cases) {
    write_file("t.map", c.text);
    EXPECT_EQ(find_max_ch("t.map"), c.max_ch) << c.text;
  }
  EXPECT_EQ(find_max_ch("none.map"), 0);
}

// The fields are name, frequency in MHz, charge pump, prescaler, reference divider and port bits.
// Blanks and tabs may be mixed between them. The port field may be empty, but the separator before
// it must be there: "64 " passes and "64" does not.
TEST_F(MapFile, RowParser) {
  struct Case {
    const char* text;
    int result;
    const char* name;
    double rx_f;
    int cp, psc, ref, port;
  } cases[] = {
      {"A 950 0 2 64 0", 0, "A", 950e6, 0, 2, 64, 0},
      {"\tB\t\t1000.5  1 2\t64 3\n", 0, "B", 1000.5e6, 1, 2, 64, 3},
      {"C 950abc -1 2 64 3 % remark", 0, "C", 950e6, -1, 2, 64, 3},
      {"LONGNAME 950 0 2 64 0", 0, "LONGNAM", 950e6, 0, 2, 64, 0},  // cut to what the row holds
      {"D 950 0 2 64 ", 0, "D", 950e6, 0, 2, 64, 0},                // empty port field reads 0
      {"E 950 99999999999 2 64 0", 0, "E", 950e6, 2147483647, 2, 64, 0},
      {"F 950 0 2 64", -1, "", 0, 0, 0, 0, 0},               // the line ends before the port field
      {"G 950 0 2 64 1 # remark", -1, "", 0, 0, 0, 0, 0},
      {"H 0 0 2 64 0", -1, "", 0, 0, 0, 0, 0},
      {"I abc 0 2 64 0", -1, "", 0, 0, 0, 0, 0},
      {"J 950 #0 2 64 0", -1, "", 0, 0, 0, 0, 0},
      {"K 950 0 2 \xff 0", -1, "", 0, 0, 0, 0, 0},
      {"L 950 0 2 64 \xff", -1, "", 0, 0, 0, 0, 0},
      {"M 1e9 0 2 64 0", 0, "M", 1e6, 0, 2, 64, 0},  // no exponent: 1 MHz
      {"", -1, "", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ch_data_str row{};
    ASSERT_EQ(get_ch_data(c.text, &row), c.result) << c.text;
    // For a refused row the remaining columns of the case are just fillers, so they are not
    // compared.
    if (c.result != 0) continue;
    EXPECT_STREQ(row.ch_name, c.name) << c.text;
    EXPECT_DOUBLE_EQ(row.rx_f, c.rx_f) << c.text;
    EXPECT_EQ(row.charge_pump, c.cp) << c.text;
    EXPECT_EQ(row.psc_div, c.psc) << c.text;
    EXPECT_EQ(row.ref_div, c.ref) << c.text;
    EXPECT_EQ(row.port_bits, c.port) << c.text;
  }
  // So many digits that the frequency is no finite number.
  ch_data_str row{};
  // 400 nines exceed the largest double, about 1.8e308, so the value becomes infinite and the row
  // is refused.
  EXPECT_EQ(get_ch_data(("N " + std::string(400, '9') + " 0 2 64 0").c_str(), &row), -1);
}

// Five rows for a count of 3: the extra ones are not stored, but they are still parsed. Without
// its port field the fifth row makes the whole load fail, and the table from the first load stays.
TEST_F(MapFile, RowsBeyondTheCountAreCheckedAndDropped) {
  const std::string rows = "#CH a 950 0 2 64 0\n#CH b 960 0 2 64 0\n#CH c 970 0 2 64 0\n#CH d 980 0 2 64 0\n";
  ASSERT_EQ(load("#MAX_CH 3\n" + rows + "#CH e 990 0 2 64 0\n"), 0);
  EXPECT_EQ(pll5659.show_max_ch(), 3);
  EXPECT_STREQ(pll5659.dbs_ch[3].ch_name, "c");
  EXPECT_DOUBLE_EQ(pll5055.dbs_ch[3].rx_f, 970e6);

  const Table before = table_of(pll5659);
  EXPECT_EQ(load("#MAX_CH 3\n" + rows + "#CH e 990 0 2 64\n"), -1);  // invalid fifth row
  expect_same_table(before, pll5659, "invalid row 5");
}

// A remark after the last field must start with '%'; the same text behind '#' makes the row
// invalid.
TEST_F(MapFile, RemarksAfterThePortField) {
  ASSERT_EQ(load("#MAX_CH 1\n#CH A 950 0 2 64 3 % port bits 0 and 1\n"), 0);
  EXPECT_EQ(pll5659.dbs_ch[1].port_bits, 3);
  EXPECT_EQ(load("#MAX_CH 1\n#CH A 950 0 2 64 3 # port bits 0 and 1\n"), -1);
}

// The leading digits count and letters after them are ignored, while a field without any digits
// refuses the load.
TEST_F(MapFile, FrequencyField) {
  EXPECT_EQ(load("#MAX_CH 1\n#CH A abc 0 2 64 0\n"), -1);
  ASSERT_EQ(load("#MAX_CH 1\n#CH A 950abc 0 2 64 0\n"), 0);
  EXPECT_DOUBLE_EQ(pll5659.dbs_ch[1].rx_f, 950e6);
}

TEST_F(MapFile, FailedLoadsLeaveTheTables) {
  struct Case {
    const char* what;
    std::string text;
    int result;
  } cases[] = {
      {"no count", "#PLL_IC SP5055\n#CH A 950 0 2 64 0\n", -1},
      {"count 0", "#PLL_IC SP5055\n#MAX_CH 0\n#CH A 950 0 2 64 0\n", -1},
      {"negative count", "#PLL_IC SP5055\n#MAX_CH -1\n#CH A 950 0 2 64 0\n", -1},
      {"absurd count", "#PLL_IC SP5055\n#MAX_CH 2147483647\n#CH A 950 0 2 64 0\n", -1},
      {"fewer rows than the count", "#PLL_IC SP5055\n#MAX_CH 3\n#CH A 950 0 2 64 0\n#CH B 960 0 2 64 0\n", -1},
      {"invalid row", "#PLL_IC SP5055\n#MAX_CH 1\n#CH A 0 0 2 64 0\n", -1},
  };
  for (const auto& c : cases) {
    // The type starts at 1 and the texts name the SP5055, so the 0 checked at the end shows that
    // the type changes even when the load fails. Channel 4 makes a reset of the channel index
    // visible.
    pll_type = 1;
    pll5055.ch_no(4);
    const Table t5055 = table_of(pll5055);
    const Table t5659 = table_of(pll5659);
    EXPECT_EQ(load(c.text), c.result) << c.what;
    expect_same_table(t5055, pll5055, c.what);
    expect_same_table(t5659, pll5659, c.what);
    EXPECT_EQ(pll_type, 0) << c.what;  // the type line was read first
  }
  EXPECT_EQ(rd_mapf("none.map"), -1);
}

// This failure gives 1 where a missing file or invalid content gives -1. The direct call at the
// end shows that the 1 comes from the row pass itself.
TEST_F(MapFile, RowPassThatCannotOpenTheFile) {
  write_file("t.map", kExample);
  const Table before = table_of(pll5659);
  platform::FileFaults f;
  f.open_read = EIO;
  f.open_read_after = 2;  // the type and count passes open it, the row pass does not
  platform::inject_file_faults(f);
  EXPECT_EQ(rd_mapf("t.map"), 1);
  EXPECT_EQ(DeviceError, 0);
  expect_same_table(before, pll5659, "row pass");
  std::array<ch_data_str, 3> rows{};
  EXPECT_EQ(get_ch_data("none.map", rows.data(), 2), 1);
}

TEST_F(MapFile, LongKeywordLinesAreCutAndTheirRestScanned) {
  // The first row's line runs past 63 characters; the rest of it is ordinary
  // text, in which a '#' starts the next keyword line.
  const std::string first = "#CH A 950 0 2 64 1";
  // The first row takes 18 characters and the 70 blanks carry the line past the cut. The cut falls
  // in the blanks, so row A is complete and row B is found in the rest.
  const std::string text = "#MAX_CH 2\n" + first + std::string(70, ' ') + "#CH B 960 0 2 64 2\n";
  ASSERT_EQ(load(text), 0);
  EXPECT_EQ(pll5659.dbs_ch[1].port_bits, 1);
  EXPECT_STREQ(pll5659.dbs_ch[2].ch_name, "B");
  // Cut inside its fields, a row is invalid.
  EXPECT_EQ(load("#MAX_CH 1\n#CH " + std::string(60, 'x') + " 950 0 2 64 0\n"), -1);
}

// Twelve maps compete for ten slots. Names sort as text, so m10 and m11 come before m2, and m8 and
// m9 are dropped.
TEST_F(MapFile, ListingSkipsLastAndStopsAtTen) {
  write_file("LAST.MAP", "x");
  for (int i = 0; i < 12; ++i) write_file("m" + std::to_string(i) + ".map", "x");
  write_file("c.cnf", "x");
  std::array<char, 12 * map_slot_size> slots{};
  // The two spare slots keep their '@', so an eleventh entry would be noticed.
  slots.fill('@');
  ASSERT_EQ(get_map_list(slots.data()), 10);
  const char* expected[] = {"m0", "m1", "m10", "m11", "m2", "m3", "m4", "m5", "m6", "m7"};
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(slots.data() + i * map_slot_size, expected[i]) << i;
  EXPECT_EQ(slots[10 * map_slot_size], '@');

  platform::FileFaults f;
  f.search = EIO;
  platform::inject_file_faults(f);
  EXPECT_EQ(get_map_list(slots.data()), -1);
  EXPECT_EQ(DeviceError, 0);
}

// The lookup needs the whole name: sa.map does not match Sat.MAP, and a file that exists but is
// not a map is not reported.
TEST_F(MapFile, ExistenceWithoutRegardToCase) {
  write_file("Sat.MAP", kExample);
  write_file("x.cnf", "");
  EXPECT_EQ(is_map_exist("sat.map"), 1);
  EXPECT_EQ(is_map_exist("x.cnf"), 0);
  EXPECT_EQ(is_map_exist("sa.map"), 0);
  EXPECT_EQ(rd_mapf("SAT.map"), 0);  // opened under the name it has
}

}  // namespace
