// The passive monitor's trace lines and the VCD dump, read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "i2c/errors.h"
#include "i2c/iic.h"
#include "i2c/lpt.h"
#include "platform/runtime/clock.h"
#include "support/sim_bench.h"
#include "wire.h"

namespace {

using Strings = std::vector<std::string>;

TEST(Trace, LineCarriesTheTimeOfItsStart) {
  SimBench bench;
  Wire w;
  platform::wait_ms(7);
  // Taken after the wait and before the transfer, because each port access moves the virtual clock
  // on by 1 us. The wait also keeps the expected stamp well away from zero.
  const uint64_t t0 = platform::now_us();
  ASSERT_TRUE(w.write_regs(0xD0, 0x01, {0x17}));
  // sda, scl, then the access that pulls SDA low: the START is the third.
  ASSERT_EQ(bench.trace().size(), 1u);
  EXPECT_EQ(bench.trace()[0], std::to_string(t0 + 3) + " S d0+ 01+ 17+ P");
}

TEST(Trace, StartStopWithoutAByte) {
  SimBench bench;
  Wire w;
  w.start();
  w.stop();
  EXPECT_EQ(bench.trace_text(), Strings{"S P"});
}

TEST(Trace, StopWithoutStartWritesNothing) {
  SimBench bench;
  Wire w;
  // SCL is still low from power-on, so this fall of SDA is no START. Only the later rise, with SCL
  // high, has the form of a STOP, and no transfer is open for it to end.
  w.sda(false);
  w.scl(true);
  w.sda(true);  // a STOP on an idle bus, as after the line test
  EXPECT_TRUE(bench.trace_text().empty());
}

TEST(Trace, ResetInsideATransferEndsItsLine) {
  SimBench bench;
  Wire w;
  w.start();
  ASSERT_TRUE(w.write(0xD0));
  // The reset closes the open line with "..." in place of P, and gets a line of its own. The STOP
  // that follows finds no transfer open and adds nothing.
  w.rst(true);
  w.stop();
  EXPECT_EQ(bench.trace_text(), (Strings{"S d0+ ...", "RST 1"}));
}

TEST(Trace, FlushEndsAnOpenLine) {
  SimBench bench;
  Wire w;
  w.start();
  ASSERT_TRUE(w.write(0xD0));
  // A line appears only once its transfer ends, so the acknowledged byte is not yet visible here.
  EXPECT_TRUE(bench.trace_text().empty());
  bench.module().flush_trace();
  EXPECT_EQ(bench.trace_text(), Strings{"S d0+ ..."});
}

// Ignores the error number; the tests judge the tool's bus calls by what they return.
void no_handler(int) {}

TEST(Trace, ToolTransactionsAsTheMonitorSeesThem) {
  SimBench bench;
  ASSERT_EQ(port_ini(), 1);
  std::array<unsigned char, 60> shadow{};
  shadow[0x1F] = 0x36;
  shadow[0x20] = 0x6B;
  shadow[0x21] = 0x50;
  ASSERT_EQ(wr_stv(shadow.data(), 0x1F, 3, 0xD0, no_handler), 0);
  // The sub-address goes out in a transfer of its own, closed by a STOP, before the read starts at
  // 0xD1. The master acknowledges each byte but the last, hence 6b+ and then 50-.
  ASSERT_EQ(rd_stv(shadow.data(), 0x20, 2, 0xD0, no_handler), 0);
  // Here 1 means that nobody acknowledged, as the trace's c0- shows.
  EXPECT_EQ(slv_ack_chk(0xC0), 1);
  EXPECT_EQ(bench.trace_text(), (Strings{"S d0+ 1f+ 36+ 6b+ 50+ P", "S d0+ 20+ P", "S d1+ 6b+ 50- P",
                                         "S c0- P"}));
}

TEST(ToolOnFaults, LineTestSeesEachFault) {
  struct Case { const char* fault; int result; };
  const Case cases[] = {{"bus ok", 0}, {"bus sda-low", 1}, {"bus scl-low", 2}, {"bus open", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // A new bench for each case, so that one fault cannot carry over into the next. The fault is
    // set only after port_ini has succeeded, which leaves interf_chk alone to meet it.
    SimBench bench;
    ASSERT_EQ(port_ini(), 1);
    ASSERT_TRUE(bench.module().command(c.fault, nullptr));
    EXPECT_EQ(interf_chk(), c.result);
  }
}

// ---- VCD ----

struct VcdChange {
  uint64_t t;
  std::string wire;
  int value;
};

struct Vcd {
  std::string timescale;
  int scopes = 0;
  std::map<std::string, std::string> ids;  // id -> wire name
  std::map<std::string, int> initial;
  std::vector<VcdChange> changes;
  uint64_t last_time = 0;
  std::string problem;  // first thing that is not as it should be
};

// Reads the dump token by token, first the header up to $enddefinitions, then stamps and value
// changes. It does not stop at an error but notes it in `problem`, so a test must check that this
// is empty before it relies on the rest.
Vcd parse_vcd(const std::string& text) {
  Vcd v;
  std::istringstream in(text);
  std::string tok;
  auto until_end = [&](std::vector<std::string>& words) {
    for (std::string t; in >> t && t != "$end";) words.push_back(t);
  };
  bool in_defs = true;
  bool dumpvars = false;
  bool have_time = false;
  uint64_t now = 0;
  std::map<std::string, int> last;
  while (in >> tok) {
    if (in_defs) {
      std::vector<std::string> w;
      if (tok == "$timescale") {
        until_end(w);
        for (auto& s : w) v.timescale += s;
      } else if (tok == "$scope") {
        until_end(w);
        ++v.scopes;
      } else if (tok == "$var") {
        until_end(w);
        // The words between $var and $end are type, width, id and name: four, with a width of 1
        // for a single line.
        if (w.size() != 4 || w[0] != "wire" || w[1] != "1") v.problem = "odd $var";
        else v.ids[w[2]] = w[3];
      } else if (tok == "$enddefinitions") {
        until_end(w);
        in_defs = false;
      } else if (tok[0] == '$') {
        until_end(w);
      } else {
        v.problem = "stray token in the header: " + tok;
      }
      continue;
    }
    if (tok == "$dumpvars") {
      if (!have_time || now != 0) v.problem = "initial values not at #0";
      dumpvars = true;
      continue;
    }
    if (tok == "$end") {
      dumpvars = false;
      continue;
    }
    if (tok[0] == '#') {
      const uint64_t t = std::stoull(tok.substr(1));
      // Stamps must rise strictly, so two changes may not share a time by repeating it. Only a
      // second #0 is let through, for a first change at the time of the initial values.
      if (have_time && t <= now && !(t == 0 && now == 0)) v.problem = "time does not advance at " + tok;
      now = t;
      v.last_time = t;
      have_time = true;
      continue;
    }
    const int value = tok[0] == '1' ? 1 : tok[0] == '0' ? 0 : -1;
    const std::string id = tok.substr(1);
    // The id is looked up with count() first, since indexing the map with an unknown id would add
    // an empty name to it. Values other than 0 and 1, such as x or z, end here too.
    if (value < 0 || !v.ids.count(id)) {
      v.problem = "bad value change " + tok;
      continue;
    }
    const std::string& name = v.ids[id];
    if (dumpvars) {
      v.initial[name] = value;
    } else {
      // `last` holds the initial values as well, so a first change that merely repeats its
      // $dumpvars value is caught.
      if (last.count(name) && last[name] == value) v.problem = "no change at " + std::to_string(now);
      v.changes.push_back({now, name, value});
    }
    last[name] = value;
  }
  return v;
}

std::string read_all(std::FILE* f) {
  // The stream was last written to: it must be flushed and repositioned before C allows reading
  // from it. Afterwards its position is at the end of the file.
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  return s;
}

// Decodes the bytes and acknowledges from the dump's own changes.
std::string decode(const Vcd& v) {
  int scl = v.initial.at("scl"), sda = v.initial.at("sda");
  std::string out;
  int bits = 0;
  unsigned shift = 0;
  for (const auto& c : v.changes) {
    if (c.wire == "scl") {
      // Data is sampled as SCL rises. Rises 1 to 8 shift in a byte, top bit first, and the ninth
      // takes the acknowledge: 0xD0 followed by a low SDA gives " d0+".
      if (c.value && !scl) {
        if (++bits <= 8) {
          shift = (shift << 1) | unsigned(sda);
        } else {
          char b[8];
          std::snprintf(b, sizeof b, " %02x%c", shift, sda ? '-' : '+');
          out += b;
          bits = 0;
          shift = 0;
        }
      }
      scl = c.value;
    } else if (c.wire == "sda") {
      // SDA moving while SCL is high is a START or a STOP. The rise of SCL that leads up to a STOP
      // has already been counted as one bit, so the count must be cleared or the next byte would
      // be decoded one bit off.
      if (scl) {
        out += c.value ? " P" : " S";
        bits = 0;
        shift = 0;
      }
      sda = c.value;
    } else {
      out += c.value ? " R1" : " R0";
    }
  }
  return out;
}

TEST(VcdDump, StandardHeaderInitialValuesAndOnlyChanges) {
  SimBench bench;
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // Attached before the first port access, so that $dumpvars records the power-on levels.
  bench.module().set_vcd(f);
  Wire w;
  platform::wait_ms(1);
  ASSERT_TRUE(w.write_regs(0xD0, 0x01, {0x5A}));
  w.rst(true);
  std::vector<uint8_t> got;
  platform::wait_ms(2);
  ASSERT_TRUE(w.read_regs(0xD0, 0x00, 1, got));
  platform::wait_ms(1);
  bench.module().flush_trace();  // closing stamp: the last changes are visible
  const uint64_t end_ns = platform::now_ns();
  const Vcd v = parse_vcd(read_all(f));
  std::fclose(f);
  EXPECT_EQ(v.problem, "");
  EXPECT_EQ(v.timescale, "1ns");
  EXPECT_EQ(v.scopes, 1);
  ASSERT_EQ(v.ids.size(), 3u);
  Strings names;
  for (auto& [id, name] : v.ids) names.push_back(name);
  // The map is ordered by id, which the dump may choose freely, so the names are sorted before
  // comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"rst", "scl", "sda"}));
  // Power-on: control 0 (SCL low, reset 0), SDA released.
  EXPECT_EQ(v.initial, (std::map<std::string, int>{{"rst", 0}, {"scl", 0}, {"sda", 1}}));
  EXPECT_EQ(decode(v), " S d0+ 01+ 5a+ P R1 S d0+ 00+ P S d1+ a1- P");
  // Times are the clock's, in ns: the first change is the SCL rise after the 1 ms wait.
  ASSERT_FALSE(v.changes.empty());
  EXPECT_EQ(v.changes[0].wire, "scl");
  // The master's first access releases an SDA that is already high and so records nothing. The
  // second raises SCL: 1000 us + 2 accesses = 1,002,000 ns.
  EXPECT_EQ(v.changes[0].t, (1000 + 2) * 1000u);
  EXPECT_EQ(v.last_time, end_ns);
  EXPECT_LT(v.changes.back().t, end_ns);
}

// A phase of the bus is a whole number of 100 ns delay steps: the dump keeps
// them, so that a 4.7 us minimum can be checked from it.
TEST(VcdDump, StampsKeepTheClocksNanoseconds) {
  SimBench bench;
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  bench.module().set_vcd(f);
  Wire w;
  platform::wait_ms(1);
  platform::bus_delay(47);  // 4.7 us
  ASSERT_TRUE(w.write_regs(0xD0, 0x01, {0x5A}));
  bench.module().flush_trace();
  const Vcd v = parse_vcd(read_all(f));
  std::fclose(f);
  EXPECT_EQ(v.problem, "");
  ASSERT_FALSE(v.changes.empty());
  // 47 steps of 100 ns add 4,700 ns to the 1,002,000 of the wait and two accesses, giving
  // 1,006,700. A stamp rounded to whole microseconds would fail here.
  EXPECT_EQ(v.changes[0].t, (1000 + 2) * 1000u + 4700) << "the first change after the 4.7 us delay";
}

TEST(VcdDump, SlaveAnswerFollowsTheClockEdgeInOrder) {
  SimBench bench;
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  bench.module().set_vcd(f);
  Wire w;
  w.start();
  for (int bit = 7; bit >= 0; --bit) {
    // The last bit of 0xD1 is 1, so SDA is released when the eighth clock falls and the slave's
    // pull shows up as a change. After 0xD0 the line would already be low.
    w.sda(((0xD1 >> bit) & 1) != 0);  // a read address: the master leaves SDA high at the end
    w.scl(true);
    w.scl(false);  // the eighth fall: the demodulator pulls SDA low
  }
  const Vcd v = parse_vcd(read_all(f));
  std::fclose(f);
  ASSERT_GE(v.changes.size(), 2u);
  const auto& fall = v.changes[v.changes.size() - 2];
  const auto& ack = v.changes.back();
  EXPECT_EQ(fall.wire, "scl");
  EXPECT_EQ(fall.value, 0);
  EXPECT_EQ(ack.wire, "sda");
  EXPECT_EQ(ack.value, 0);
  // One port access causes both changes, yet the answer must carry a later stamp so that a reader
  // sees cause before effect.
  EXPECT_GT(ack.t, fall.t);
}

TEST(VcdDump, ClosingStampComesAfterChangesOfTheLastMicrosecond) {
  // Changes within one clock step get successive nanoseconds; the end of the
  // run at that same time must still close the dump after them.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // The writer is driven directly, with times given by hand, so no bench or clock takes part.
  sim::VcdWriter vcd;
  vcd.open(f, sim::Lines{true, true}, false);
  vcd.record(sim::Lines{true, false}, false, 7000);  // START: SDA falls ...
  vcd.record(sim::Lines{false, false}, false, 7000);  // ... and SCL in the same step
  vcd.mark_end(7000);
  const Vcd v = parse_vcd(read_all(f));
  std::fclose(f);
  EXPECT_EQ(v.problem, "");
  ASSERT_EQ(v.changes.size(), 2u);
  // The first change keeps 7000 and the second moves on to 7001, so the closing stamp must be at
  // least 17001 although the end was given as 7000.
  EXPECT_EQ(v.changes.back().t, 7001u);
  EXPECT_GE(v.last_time, v.changes.back().t + 10000) << "one bus bit (10 us) after the last change";
}

TEST(VcdDump, AnEndLongAfterTheLastChangeIsTheEnd) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  sim::VcdWriter vcd;
  vcd.open(f, sim::Lines{true, true}, false);
  vcd.record(sim::Lines{true, false}, false, 7000);
  vcd.mark_end(500000);
  const Vcd v = parse_vcd(read_all(f));
  std::fclose(f);
  // 500000 is already more than a bus bit past the change at 7000, so it is kept exactly as given.
  EXPECT_EQ(v.last_time, 500000u);
}

}  // namespace
