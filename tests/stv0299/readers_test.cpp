// Readers: bytes land at their own shadow index, value readers compute from
// the shadow, the status register decodes into the four flags, and a
// demodulator that does not answer changes nothing but the error flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "bench.h"
#include "stv0299/stv0299.h"

namespace {

using Readers = RegBench;

// A reader that returns 0 or 1 as its status and stores count consecutive registers, starting at
// first, under the same indices in the shadow.
struct PlainReader {
  const char* name;
  int (*read)();
  unsigned first;
  unsigned count;
};

// Shared by the success test and the absent-chip test. Readers that return a measured value are
// left out, because their result cannot be compared with a status.
const PlainReader kPlainReaders[] = {
    {"rd_id", rd_id, 0x00, 1},         {"rd_disq_stat", rd_disq_stat, 0x0A, 1}, {"rd_tlir", rd_tlir, 0x17, 1},
    {"rd_agc2i1", rd_agc2i1, 0x18, 1}, {"rd_agc2i2", rd_agc2i2, 0x19, 1},       {"rd_rtf", rd_rtf, 0x1A, 1},
    {"rd_cldi", rd_cldi, 0x1C, 1},     {"rd_errcnt_h", rd_errcnt_h, 0x1D, 1},   {"rd_errcnt_l", rd_errcnt_l, 0x1E, 1},
    {"rd_cfrm", rd_cfrm, 0x22, 1},     {"rd_cfrl", rd_cfrl, 0x23, 1},           {"rd_cfr", rd_cfr, 0x22, 2},
    {"rd_nirh", rd_nirh, 0x24, 1},     {"rd_nirl", rd_nirl, 0x25, 1},           {"rd_nir", rd_nir, 0x24, 2},
    {"rd_verror", rd_verror, 0x26, 1},
};

// Puts a distinct byte into every chip register and a different one into
// every shadow byte, so a byte stored at the wrong index shows.
void fill_chip_and_shadow(sim::Module& module) {
  // The chip gets 0x81 to 0xBB and the shadow 0x00 to 0x3B, so the two ranges never meet. Register
  // 0 is skipped and keeps the byte the simulator gave it.
  for (unsigned i = 1; i < 0x3C; ++i) module.set_demod_reg(static_cast<uint8_t>(i), static_cast<uint8_t>(0x80 + i));
  for (unsigned i = 0; i < 60; ++i) ::data[i] = static_cast<uint8_t>(i);
}

TEST_F(Readers, PlainReadersFetchExactlyTheirBytesIntoTheirOwnIndices) {
  for (const PlainReader& r : kPlainReaders) {
    SCOPED_TRACE(r.name);
    // Refilled for each reader, because the one before has already copied chip bytes into the
    // shadow.
    fill_chip_and_shadow(bench.module());
    bench.clear_trace();
    EXPECT_EQ(r.read(), 0);
    for (unsigned i = 0; i < 60; ++i) {
      const bool fetched = i >= r.first && i < r.first + r.count;
      EXPECT_EQ(::data[i], fetched ? chip(i) : i) << "index " << i;
    }
    std::string read = "S d1+";
    // The master acknowledges each byte except the last, which ends the read. For rd_cfr, two
    // bytes from 0x22, this builds "S d1+ a2+ a3-".
    for (unsigned n = 0; n < r.count; ++n) read += " " + hex2(chip(r.first + n)) + (n + 1 < r.count ? "+" : "-");
    EXPECT_EQ(bench.trace_text(), (std::vector<std::string>{"S d0+ " + hex2(r.first) + "+ P", read + " P"}));
  }
}

TEST_F(Readers, ValueReadersCombineTheFetchedBytes) {
  struct Case { uint8_t agc1i; int want; };
  // The byte is read as two's complement, so the cases sit at both ends of the range and on either
  // side of zero: 0x80 is -128 and 0xFF is -1.
  for (const Case c : {Case{0x80, -128}, Case{0x7F, 127}, Case{0xFF, -1}, Case{0x00, 0}}) {
    bench.module().set_demod_reg(0x16, c.agc1i);
    EXPECT_EQ(rd_agc1i(), c.want) << int(c.agc1i);
    EXPECT_EQ(::data[0x16], c.agc1i);
  }
  bench.module().set_demod_reg(0x18, 0xA4);
  bench.module().set_demod_reg(0x19, 0x3C);
  // The lower register holds the high byte: 0xA4 * 256 + 0x3C = 0xA43C. The error count below
  // combines the same way, and 0xFFFE must come out as 65534, not as a negative number.
  EXPECT_EQ(rd_agc2i(), 0xA43C);
  bench.module().set_demod_reg(0x1D, 0xFF);
  bench.module().set_demod_reg(0x1E, 0xFE);
  EXPECT_EQ(rd_errcnt(), 65534);
  // The two values are complements, so just bit 7 may decide the result: 0x80 gives 1 and 0x7F
  // gives 0.
  for (uint8_t stat : {0x80, 0x7F}) {
    bench.module().set_demod_reg(0x0A, stat);
    EXPECT_EQ(rd_inp_port(), stat >> 7);
  }
}

TEST_F(Readers, StatusDecodesIntoTheFourFlags) {
  // 0x9B is 10011011 in binary; its low three bits, 011, are the code rate 3. The second value,
  // 0x60, sets just bits 6 and 5, which feed none of the flags, so all four must return to 0.
  bench.module().set_demod_reg(0x1B, 0x9B);
  EXPECT_EQ(rd_vstatus(), 0);
  EXPECT_EQ(cf, 1);
  EXPECT_EQ(prf, 1);
  EXPECT_EQ(lk, 1);
  EXPECT_EQ(cpr, 3);
  bench.module().set_demod_reg(0x1B, 0x60);
  EXPECT_EQ(rd_vstatus(), 0);
  EXPECT_EQ(cf, 0);
  EXPECT_EQ(prf, 0);
  EXPECT_EQ(lk, 0);
  EXPECT_EQ(cpr, 0);
}

// A full status read first sets all four flags, then the chip's byte changes to all clear. A
// single-flag reader must bring its own flag to 0 while the other three keep the older values.
TEST_F(Readers, SingleFlagReadersUpdateOnlyTheirOwnFlag) {
  struct Case { const char* name; int (*read)(); unsigned char* flag; };
  const Case cases[] = {{"rd_cf", rd_cf, &cf}, {"rd_prf", rd_prf, &prf}, {"rd_lk", rd_lk, &lk}, {"rd_cpr", rd_cpr, &cpr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench.module().set_demod_reg(0x1B, 0x9F);  // all set, code rate 7
    ASSERT_EQ(rd_vstatus(), 0);
    bench.module().set_demod_reg(0x1B, 0x60);  // all clear
    EXPECT_EQ(c.read(), 0);
    for (unsigned char* f : {&cf, &prf, &lk, &cpr}) {
      // The value left by the first read: 7 for the three-bit code rate, 1 for the one-bit flags.
      const unsigned char set_value = (f == &cpr) ? 7 : 1;
      EXPECT_EQ(*f, f == c.flag ? 0 : set_value);
    }
  }
}

TEST_F(Readers, AbsentDemodulatorLeavesShadowAndFlagsAndReportsTheMissingAcknowledge) {
  bench.module().set_demod_reg(0x1B, 0x9B);
  // This read succeeds and leaves the flags at 1, 1, 1 and code rate 3, the values expected again
  // after each failed read below.
  ASSERT_EQ(rd_vstatus(), 0);
  demod(false);
  for (unsigned i = 0; i < 60; ++i) ::data[i] = static_cast<uint8_t>(0xC0 ^ i);
  // A snapshot of the whole shadow, so a stray store at any index is caught, not just one in the
  // reader's own range.
  const std::array<uint8_t, 60> before = [] {
    std::array<uint8_t, 60> a{};
    std::copy(std::begin(::data), std::end(::data), a.begin());
    return a;
  }();
  auto unchanged = [&] { return std::equal(before.begin(), before.end(), std::begin(::data)); };

  for (const PlainReader& r : kPlainReaders) {
    SCOPED_TRACE(r.name);
    // Cleared before each call, so the 1 checked afterwards comes from this reader and not from an
    // earlier one.
    link_no_ack = 0;
    EXPECT_EQ(r.read(), 1);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(link_no_ack, 1);
  }
  for (int (*status)() : {rd_vstatus, rd_cf, rd_prf, rd_lk, rd_cpr}) {
    link_no_ack = 0;
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(cf, 1);
    EXPECT_EQ(prf, 1);
    EXPECT_EQ(lk, 1);
    EXPECT_EQ(cpr, 3);
    EXPECT_EQ(link_no_ack, 1);
  }
  // Value readers answer from the shadow they could not refresh.
  link_no_ack = 0;
  // With index 0x16 the shadow holds 0xC0 ^ 0x16 = 0xD6, which reads as -42 when signed. These
  // readers return a value even when the bus fails, so link_no_ack is what tells the caller that
  // it is stale.
  EXPECT_EQ(rd_agc1i(), static_cast<int8_t>(0xC0 ^ 0x16));
  EXPECT_EQ(rd_agc2i(), (0xC0 ^ 0x18) * 256 + (0xC0 ^ 0x19));
  EXPECT_EQ(rd_errcnt(), (0xC0 ^ 0x1D) * 256 + (0xC0 ^ 0x1E));
  EXPECT_EQ(rd_inp_port(), ((0xC0 ^ 0x0A) >> 7) & 1);
  EXPECT_TRUE(unchanged());
  EXPECT_EQ(link_no_ack, 1);
}

// With the data line held low no start condition can be made, so no address goes out and no
// acknowledge is awaited. The failure therefore shows in iic_error while link_no_ack stays 0, and
// the shadow byte is kept as in the absent-chip case.
TEST_F(Readers, BusThatDoesNotStartReportsItAsSuch) {
  std::string error;
  ASSERT_TRUE(bench.module().command("bus sda-low", &error)) << error;
  ::data[0x1C] = 0x42;
  EXPECT_EQ(rd_cldi(), 1);
  EXPECT_EQ(::data[0x1C], 0x42);
  EXPECT_EQ(iic_error, 1);
  EXPECT_EQ(link_no_ack, 0);
}

}  // namespace
