// Register defaults, the whole-set transfer to and from ints, and the bulk
// write.
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "bench.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"

namespace {

// The default byte of 0x00..0x34 from the register documentation; -1 where
// the defaults name no value.
constexpr std::array<int, 0x35> kDefault{
    -1,   0x17, 0x31, 0x2A, 0x8E, 0x0F, 0xA2, 0x00, 0x00, 0x00, 0x52, 0x00, 0x51, 0x81, 0x23, 0x52,  // 00
    0x74, 0x88, 0xF7, 0x88, 0x5C, 0x14, 0xFF, 0x50, 0x5A, 0x7B, 0xF1, 0x00, 0x6E, 0x00, 0x07, 0x54,  // 10
    0x62, 0x40, 0xFE, 0x0F, 0x00, 0x00, 0x00, -1,   0x00, 0x1E, 0x14, 0x0F, 0x09, 0x05, -1,   -1,    // 20
    -1,   0x1F, 0x19, 0xFC, 0x11,                                                                  // 30
};

// Sub-addresses the bulk write sends.
bool sent_by_bulk(unsigned sub) {
  // The gaps are 0x00, 0x1B, 0x24 to 0x27 and 0x2E to 0x30. These ranges must agree with the four
  // in the write test below.
  return (sub >= 0x01 && sub <= 0x1A) || (sub >= 0x1C && sub <= 0x23) || (sub >= 0x28 && sub <= 0x2D) ||
         (sub >= 0x31 && sub <= 0x34);
}

using Defaults = RegBench;

TEST_F(Defaults, FillTheNamedRegistersAndNothingElse) {
  // 0xEE is no register's default, so a byte still holding it was left alone.
  for (unsigned i = 0; i < 60; ++i) ::data[i] = 0xEE;
  reg_default();
  for (unsigned i = 0; i < 60; ++i) {
    // The size is tested first because the loop runs past the end of kDefault, up to index 59.
    const int want = i < kDefault.size() && kDefault[i] >= 0 ? kDefault[i] : 0xEE;
    EXPECT_EQ(::data[i], want) << "sub-address " << i;
  }
  // Values put together from the bytes: 0x17 in register 0x01 gives M 23, the low nibble of 0xA2
  // followed by 0x00 gives 0x200, and 0xFE0F read as signed 16 bits is -497.
  EXPECT_EQ(m(), 23);
  EXPECT_EQ(p(), 1);
  EXPECT_EQ(fec_mode(), 0);
  EXPECT_EQ(sfr(), 0x546240u);
  EXPECT_EQ(dacr(), 0x200);
  EXPECT_EQ(cfr(), -497);
  EXPECT_TRUE(bench.trace_text().empty());
}

using BulkWrite = RegBench;

TEST_F(BulkWrite, SendsFourAutoIncrementWritesOfTheWritableRegisters) {
  // Neighbouring registers get different values, so a range starting one off would not match.
  for (unsigned i = 0; i < 60; ++i) ::data[i] = static_cast<uint8_t>(0x40 + i);
  EXPECT_EQ(wr_all(), 0);
  // First sub-address and count: 26 bytes from 0x01 end at 0x1A.
  const std::pair<unsigned, unsigned> ranges[] = {{0x01, 26}, {0x1C, 8}, {0x28, 6}, {0x31, 4}};
  std::vector<std::string> want;
  for (auto [first, count] : ranges) {
    std::vector<unsigned> bytes;
    for (unsigned i = first; i < first + count; ++i) bytes.push_back(::data[i]);
    want.push_back(write_line(first, bytes));
  }
  EXPECT_EQ(bench.trace_text(), want);
}

TEST_F(BulkWrite, OfTheDefaultsLeavesTheChipHoldingTheDefaults) {
  reg_default();
  wr_all();
  // Registers outside the ranges must still hold what the simulated chip started with, 0xA1 at
  // sub-address 0 and zero elsewhere.
  for (unsigned i = 0; i < kDefault.size(); ++i) {
    if (sent_by_bulk(i))
      EXPECT_EQ(chip(i), kDefault[i]) << "sub-address " << i;
    else
      EXPECT_EQ(chip(i), i == 0 ? 0xA1 : 0x00) << "sub-address " << i << " was written";
  }
  EXPECT_EQ(link_no_ack, 0);
}

TEST_F(BulkWrite, AbsentDemodulatorStillGetsAllFourAttempts) {
  reg_default();
  demod(false);
  EXPECT_EQ(wr_all(), 1);
  // The address byte is refused, so a transaction stops before its sub-address, and wr_all still
  // goes on to the next range.
  EXPECT_EQ(bench.trace_text(), std::vector<std::string>(4, "S d0- P"));
  EXPECT_EQ(link_no_ack, 1);
  for (unsigned i = 1; i < kDefault.size(); ++i)
    if (kDefault[i] >= 0) {
      EXPECT_EQ(::data[i], kDefault[i]) << "shadow changed at " << i;
    }
}

TEST_F(BulkWrite, ALaterSuccessClearsTheFlagAnEarlierFailureSet) {
  // Only the last transaction reaches the chip: the result and the flag are
  // the fourth's.
  reg_default();
  // Off and on again between two whole calls; the 2 ms let the chip wake before the second one.
  demod(false);
  ASSERT_EQ(wr_all(), 1);
  demod(true);
  platform::wait_ms(2);
  EXPECT_EQ(wr_all(), 0);
  EXPECT_EQ(link_no_ack, 0);
}

using WholeSet = RegBench;

TEST_F(WholeSet, MergeCopiesEveryUsedRegisterAndEndsWithMinusOne) {
  for (unsigned i = 0; i < 60; ++i) ::data[i] = static_cast<uint8_t>(0xF0 - i);
  std::array<int, 60> buf;
  // Too large for a byte, so an int that merge_0299 did not write can be told from a copied
  // register.
  buf.fill(0x1234);
  merge_0299(buf.data());
  for (unsigned i = 0; i < 0x35; ++i) EXPECT_EQ(buf[i], 0xF0 - static_cast<int>(i)) << i;
  EXPECT_EQ(buf[0x34], ::data[0x34]);  // ERRCONT
  // The end mark follows register 0x34, so a caller's buffer needs room for 54 ints.
  EXPECT_EQ(buf[53], -1);
  for (unsigned i = 54; i < 60; ++i) EXPECT_EQ(buf[i], 0x1234) << i;
}

TEST_F(WholeSet, ExpandKeepsTheLowByteSendsNothingAndWrAllDelivers) {
  for (unsigned i = 0x35; i < 60; ++i) ::data[i] = 0x77;
  std::array<int, 54> buf;
  // Bit 8 is set in each int and must be dropped: 0x34 gets 0x19C and keeps 0x9C.
  for (unsigned i = 0; i < 0x35; ++i) buf[i] = static_cast<int>(0x100 + 3 * i);
  buf[0x2B] = 0x1FF;  // VTH2
  buf[53] = -1;
  expand_0299(buf.data());
  EXPECT_TRUE(bench.trace_text().empty());
  EXPECT_EQ(::data[0x2B], 0xFF);
  for (unsigned i = 0; i < 0x35; ++i)
    if (i != 0x2B) {
      EXPECT_EQ(::data[i], (3 * i) & 0xFF) << i;
    }
  // The end mark is not stored as a register: 0x35 would hold 0xFF if it were.
  for (unsigned i = 0x35; i < 60; ++i) EXPECT_EQ(::data[i], 0x77) << i;
  wr_all();
  EXPECT_EQ(chip(0x2B), 0xFF);
  const auto& lines = bench.trace_text();
  ASSERT_EQ(lines.size(), 4u);
  // The third write starts at 0x28, which makes 0x2B its fourth data byte.
  EXPECT_EQ(lines[2], write_line(0x28, {::data[0x28], ::data[0x29], ::data[0x2A], 0xFF, ::data[0x2C], ::data[0x2D]}));
}

}  // namespace
