// The read-back: the chip's bytes fetched beside the shadow without touching
// it, the read-only marks agreeing with what the bulk write sends, each
// register's fields found in the map, and a register written back from the
// shadow as one logged single-byte write.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bench.h"
#include "globals/data_out.h"
#include "stv0299/bulk.h"
#include "stv0299/readback.h"

namespace {

using Readback = RegBench;

// The list is shared by the tests of this program and outlives each of them, so a test that
// listens clears it first.
std::vector<std::string>& heard() {
  static std::vector<std::string> events;
  return events;
}
// The text arrives as a view and is copied into a string, so the list does not depend on the
// sender's buffer. A test must unlisten when done, or later events still land in the list.
struct Heard final : data_out::Listener {
  void event(double, std::string_view text) override { heard().emplace_back(text); }
} kEvents;

TEST_F(Readback, ChipBytesComeInOneReadAndLeaveTheShadowAlone) {
  // The chip's bytes have the top bit set and the shadow's do not (0x85 against 0x05 at register
  // 5), so a mix-up of the two shows at once. Register 0, the ID, keeps its own value.
  for (unsigned i = 1; i < 0x3C; ++i) bench.module().set_demod_reg(static_cast<uint8_t>(i), static_cast<uint8_t>(0x80 + i));
  for (unsigned i = 0; i < 60; ++i) ::data[i] = static_cast<uint8_t>(i);
  bench.clear_trace();
  s0299::RegisterBytes chip_now{};
  ASSERT_EQ(s0299::chip_bytes(chip_now), 0);
  for (unsigned i = 0; i < stv0299_reg_count; ++i) {
    EXPECT_EQ(chip_now[i], chip(i)) << "sub " << i;
    EXPECT_EQ(::data[i], i) << "the shadow keeps its byte at " << i;
  }
  const auto t = bench.trace_text();
  // The first transaction only sets the sub-address to 0; the second reads from there on with the
  // address rising by itself.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "S d0+ 00+ P");
  EXPECT_EQ(t[1].substr(0, 9), "S d1+ a1+");
  // Each byte read takes four characters in the trace, a space, two digits and the acknowledge
  // mark, and the closing " P" takes two.
  EXPECT_EQ(t[1].size(), std::string("S d1+").size() + 53 * 4 + 2) << "53 bytes, one transaction";
  const auto shadow = s0299::shadow_bytes();
  for (unsigned i = 0; i < stv0299_reg_count; ++i) EXPECT_EQ(shadow[i], i);
}

TEST_F(Readback, AnAbsentDemodulatorLeavesTheBytesAndRaisesItsFlag) {
  demod(false);
  s0299::RegisterBytes chip_now{};
  // A pattern to recognise: a failed read must leave the caller's buffer as it was, not zeroed or
  // partly filled.
  chip_now.fill(0x5A);
  EXPECT_EQ(s0299::chip_bytes(chip_now), 1);
  for (uint8_t b : chip_now) EXPECT_EQ(b, 0x5A);
  EXPECT_EQ(link_no_ack, 1);
}

TEST_F(Readback, WhatTheBulkWriteNeverSendsIsReadOnly) {
  reg_default();
  bench.clear_trace();
  wr_all();
  std::set<int> sent;
  for (const std::string& line : bench.trace_text()) {
    // "S d0+ 01+ 17+ 31+ ... P": the sub-address, then one byte per register.
    const int first = std::stoi(line.substr(6, 2), nullptr, 16);
    // The start, address and sub-address take 9 characters and the stop 2, hence 11; each data
    // byte takes 4. "S d0+ 01+ 17+ 31+ P" has 19, so (19 - 11) / 4 = 2 bytes, for registers 1 and
    // 2.
    const int bytes = static_cast<int>((line.size() - 11) / 4);
    for (int i = 0; i < bytes; ++i) sent.insert(first + i);
  }
  // Checked first, as a misread trace would otherwise make the loop below judge the wrong
  // registers.
  ASSERT_EQ(sent.size(), 44u);
  for (int sub = 0; sub < stv0299_reg_count; ++sub) {
    // This holds one way only: a register the bulk write does send may still be marked read-only,
    // and is not judged here.
    if (!sent.count(sub)) {
      EXPECT_TRUE(s0299::register_at(sub).read_only) << "sub " << sub;
    }
  }
}

TEST(RegisterTable, ReadOnlyAreTheRegistersTheChipChanges) {
  struct Case { int sub; const char* name; bool read_only; };
  const Case cases[] = {
      {0x00, "ID", true},         {0x01, "RCR", false},       {0x05, "I2CRPT", false},   {0x0A, "DISQ_STAT", true},
      {0x0B, "", false},          {0x0C, "IOCFG", false},     {0x0E, "RTC", false},      {0x16, "AGC1I", true},
      {0x17, "TLIR", true},       {0x18, "AGC2I1", true},     {0x1A, "RTF", true},       {0x1B, "VSTATUS", true},
      {0x1C, "CLDI", true},       {0x1D, "ERRCNT_H", true},   {0x1F, "SFRH", false},     {0x22, "CFRM", true},
      {0x25, "NIRL", true},       {0x26, "VERROR", true},     {0x27, "", true},          {0x2E, "", true},
      {0x30, "", true},           {0x31, "PR", false},        {0x34, "ERRCONT", false},
  };
  for (const Case& c : cases) {
    const s0299::Register& r = s0299::register_at(c.sub);
    // Guards the lookup itself: an entry missing or out of order in the table would shift the ones
    // after it.
    EXPECT_EQ(r.sub, c.sub);
    EXPECT_STREQ(r.name, c.name) << c.sub;
    EXPECT_EQ(r.read_only, c.read_only) << c.name;
  }
}

TEST(RegisterTable, EveryFieldOfTheMapBelongsToItsRegister) {
  int in_map = 0;
// Expands each entry of the field map to one increment, which counts the map without going through
// register_at.
#define COUNT_FIELD(name, NAME, hi, lo) ++in_map;
  STV0299_FIELDS(COUNT_FIELD)
#undef COUNT_FIELD
  std::size_t listed = 0;
  for (int sub = 0; sub < stv0299_reg_count; ++sub)
    for (const s0299::Field& f : s0299::register_at(sub).fields) {
      EXPECT_EQ(f.sub, sub) << f.name;
      ++listed;
    }
  // Together with the check of each field's sub, equal totals mean that no field is lost or listed
  // twice.
  EXPECT_EQ(listed, static_cast<std::size_t>(in_map)) << "a field outside its register's run of the map";

  std::vector<std::pair<std::string, int>> rcr;
  // 0xD7 is 11 0 10111 in binary: k takes the top two bits (3), dirclk the next (0) and m the low
  // five (0x17).
  for (const s0299::Field& f : s0299::register_at(s0299::RCR).fields) rcr.emplace_back(f.name, f.value(0xD7));
  EXPECT_EQ(rcr, (std::vector<std::pair<std::string, int>>{{"k", 3}, {"dirclk", 0}, {"m", 0x17}}));
  EXPECT_TRUE(s0299::register_at(0x0B).fields.empty());
}

TEST_F(Readback, WriteFromShadowSendsOneLoggedByteAndRefusesReadOnly) {
  heard().clear();
  data_out::listen(&kEvents);
  ::data[0x0E] = 0x23;
  ::data[0x1B] = 0x99;
  bench.clear_trace();
  EXPECT_EQ(s0299::write_from_shadow(0x0E), 0);
  EXPECT_EQ(chip(0x0E), 0x23);
  // Both registers are read-only, so the call returns 1 before anything reaches the bus; the trace
  // below holds the one write to 0x0E and nothing else.
  EXPECT_EQ(s0299::write_from_shadow(0x1B), 1);
  EXPECT_EQ(s0299::write_from_shadow(0x27), 1);
  data_out::unlisten(&kEvents);
  EXPECT_EQ(bench.trace_text(), (std::vector<std::string>{write_line(0x0E, {0x23})}));
  EXPECT_EQ(heard(), (std::vector<std::string>{"reg 0x0e=0x23"}));
}

TEST_F(Readback, AWriteTheChipRefusesIsNoEventAndTheShadowKeepsItsByte) {
  heard().clear();
  data_out::listen(&kEvents);
  ::data[0x0E] = 0x23;
  demod(false);
  // The result is the same 1 as for a read-only register; it is link_no_ack that tells a refusal
  // by the chip from one by the table.
  EXPECT_EQ(s0299::write_from_shadow(0x0E), 1);
  data_out::unlisten(&kEvents);
  EXPECT_TRUE(heard().empty()) << heard().front();
  EXPECT_EQ(::data[0x0E], 0x23) << "the shadow stays what the chip should hold";
  EXPECT_EQ(link_no_ack, 1) << "the caution line tells of the refusal";
}

TEST(RegisterTable, DiffersCountsOnlyWritableRegisters) {
  // Both sets start equal, so only the three registers changed below can differ. 0x0C is writable
  // but equal, and shows that being writable is not enough to count.
  s0299::RegisterBytes shadow{}, chip_now{};
  chip_now[0x0E] = 1;  // RTC
  chip_now[0x1B] = 1;  // VSTATUS
  chip_now[0x27] = 1;  // never written
  EXPECT_TRUE(s0299::differs(0x0E, shadow, chip_now));
  EXPECT_FALSE(s0299::differs(0x1B, shadow, chip_now));
  EXPECT_FALSE(s0299::differs(0x27, shadow, chip_now));
  EXPECT_FALSE(s0299::differs(0x0C, shadow, chip_now));
}

}  // namespace
