// Field accessors over the whole field map: range checks, bit insertion and
// the single write each accepted value makes; and the values that span
// several registers.
#include <gtest/gtest.h>

#include "bench.h"
#include "stv0299/stv0299.h"

namespace {

// One row of the field map. Getter and setter are overloads of one name, so a row gives that name
// twice and the pointer types pick the right one. hi and lo are bit numbers within the register,
// both included.
struct FieldCase {
  const char* name;
  int (*get)();
  int (*set)(int);
  unsigned reg;
  int hi;
  int lo;
};

// Written from the register documentation, not from the library's map.
const FieldCase kFields[] = {
    {"k", k, k, 0x01, 7, 6},
    {"dirclk", dirclk, dirclk, 0x01, 5, 5},
    {"m", m, m, 0x01, 4, 0},
    {"stdby", stdby, stdby, 0x02, 7, 7},
    {"vco_sw", vco_sw, vco_sw, 0x02, 6, 6},
    {"serclk", serclk, serclk, 0x02, 3, 3},
    {"p", p, p, 0x02, 2, 0},
    {"prescal", prescal, prescal, 0x03, 7, 5},
    {"divider", divider, divider, 0x03, 4, 0},
    {"f22fr", f22fr, f22fr, 0x04, 7, 0},
    {"i2ct", i2ct, i2ct, 0x05, 7, 7},
    {"sclt_val", sclt_val, sclt_val, 0x05, 2, 2},
    {"sdat_val", sdat_val, sdat_val, 0x05, 0, 0},
    {"dac_mode", dac_mode, dac_mode, 0x06, 7, 5},
    {"dac_msb", dac_msb, dac_msb, 0x06, 3, 0},
    {"dac_lsb", dac_lsb, dac_lsb, 0x07, 7, 0},
    {"lk_outp", lk_outp, lk_outp, 0x08, 7, 6},
    {"lk_config", lk_config, lk_config, 0x08, 5, 5},
    {"diseqc_burst", diseqc_burst, diseqc_burst, 0x08, 2, 2},
    {"diseqc_mode", diseqc_mode, diseqc_mode, 0x08, 1, 0},
    {"fifo_byte", fifo_byte, fifo_byte, 0x09, 7, 0},
    {"inp_port", inp_port, inp_port, 0x0A, 7, 7},
    {"sdat_inp", sdat_inp, sdat_inp, 0x0A, 6, 6},
    {"fifo_empty", fifo_empty, fifo_empty, 0x0A, 1, 1},
    {"fifo_full", fifo_full, fifo_full, 0x0A, 0, 0},
    {"op1_cont", op1_cont, op1_cont, 0x0C, 7, 7},
    {"op1_val", op1_val, op1_val, 0x0C, 6, 6},
    {"op0_cont", op0_cont, op0_cont, 0x0C, 5, 5},
    {"op0_val", op0_val, op0_val, 0x0C, 4, 4},
    {"nyquist", nyquist, nyquist, 0x0C, 2, 1},
    {"iq", iq, iq, 0x0C, 0, 0},
    {"dc_offset", dc_offset, dc_offset, 0x0D, 7, 7},
    {"beta_agc1", beta_agc1, beta_agc1, 0x0D, 2, 0},
    {"alpha_tmg", alpha_tmg, alpha_tmg, 0x0E, 6, 4},
    {"beta_tmg", beta_tmg, beta_tmg, 0x0E, 2, 0},
    {"lagc", lagc, lagc, 0x0F, 7, 7},
    {"agc1_ref", agc1_ref, agc1_ref, 0x0F, 5, 0},
    {"agc2_co", agc2_co, agc2_co, 0x10, 7, 5},
    {"agc2_ref", agc2_ref, agc2_ref, 0x10, 4, 0},
    {"tlsr", tlsr, tlsr, 0x11, 7, 0},
    {"tlsr_msb", tlsr_msb, tlsr_msb, 0x11, 7, 4},
    {"tlsr_lsb", tlsr_lsb, tlsr_lsb, 0x11, 3, 0},
    {"car_freq_dtc", car_freq_dtc, car_freq_dtc, 0x12, 7, 7},
    {"car_freq_co", car_freq_co, car_freq_co, 0x12, 6, 4},
    {"lk_dtc_thrs", lk_dtc_thrs, lk_dtc_thrs, 0x12, 1, 0},
    {"derot_sw", derot_sw, derot_sw, 0x13, 7, 7},
    {"noise_est", noise_est, noise_est, 0x13, 5, 4},
    {"alpha_car", alpha_car, alpha_car, 0x13, 3, 0},
    {"phase_det", phase_det, phase_det, 0x14, 7, 6},
    {"beta_car", beta_car, beta_car, 0x14, 5, 0},
    {"cldt", cldt, cldt, 0x15, 7, 0},
    {"agc_int", agc_int, agc_int, 0x16, 7, 0},
    {"tlir", tlir, tlir, 0x17, 7, 0},
    {"agc2i_msb", agc2i_msb, agc2i_msb, 0x18, 7, 0},
    {"agc2i_lsb", agc2i_lsb, agc2i_lsb, 0x19, 7, 0},
    {"rtf", rtf, rtf, 0x1A, 7, 0},
    {"cldi", cldi, cldi, 0x1C, 7, 0},
    {"errcnt_h", errcnt_h, errcnt_h, 0x1D, 7, 0},
    {"errcnt_l", errcnt_l, errcnt_l, 0x1E, 7, 0},
    {"sfrh", sfrh, sfrh, 0x1F, 7, 0},
    {"sfrm", sfrm, sfrm, 0x20, 7, 0},
    {"sfrl", sfrl, sfrl, 0x21, 7, 0},
    {"cfrm", cfrm, cfrm, 0x22, 7, 0},
    {"cfrl", cfrl, cfrl, 0x23, 7, 0},
    {"fec_mode", fec_mode, fec_mode, 0x28, 7, 4},
    {"outp_type", outp_type, outp_type, 0x28, 1, 1},
    {"outp_imp", outp_imp, outp_imp, 0x28, 0, 0},
    {"vth0", vth0, vth0, 0x29, 7, 0},
    {"vth1", vth1, vth1, 0x2A, 7, 0},
    {"vth2", vth2, vth2, 0x2B, 7, 0},
    {"vth3", vth3, vth3, 0x2C, 7, 0},
    {"vth4", vth4, vth4, 0x2D, 7, 0},
    {"pr7_8", pr7_8, pr7_8, 0x31, 4, 4},
    {"pr5_6", pr5_6, pr5_6, 0x31, 3, 3},
    {"pr3_4", pr3_4, pr3_4, 0x31, 2, 2},
    {"pr2_3", pr2_3, pr2_3, 0x31, 1, 1},
    {"pr1_2", pr1_2, pr1_2, 0x31, 0, 0},
    {"search_mode", search_mode, search_mode, 0x32, 7, 7},
    {"freeze", freeze, freeze, 0x32, 6, 6},
    {"sn", sn, sn, 0x32, 5, 4},
    {"to", to, to, 0x32, 3, 2},
    {"h", h, h, 0x32, 1, 0},
    {"rs7", rs7, rs7, 0x33, 7, 7},
    {"rs6", rs6, rs6, 0x33, 6, 6},
    {"rs5", rs5, rs5, 0x33, 5, 5},
    {"rs4", rs4, rs4, 0x33, 4, 4},
    {"rs3", rs3, rs3, 0x33, 3, 3},
    {"rs2", rs2, rs2, 0x33, 2, 2},
    {"rs1", rs1, rs1, 0x33, 1, 1},
    {"rs0", rs0, rs0, 0x33, 0, 0},
    {"err_mode", err_mode, err_mode, 0x34, 7, 7},
    {"err_src", err_src, err_src, 0x34, 5, 4},
    {"noe", noe, noe, 0x34, 1, 0},
};

using FieldMap = RegBench;

// A setter is checked in four places: its return value, the shadow byte in ::data, the bytes seen
// on the bus and the register in the simulated chip. A field added to kFields gets all of these
// checks without further code.
TEST_F(FieldMap, EveryFieldTakesItsRangeChangesOnlyItsBitsAndWritesItsRegisterOnce) {
  for (const FieldCase& f : kFields) {
    SCOPED_TRACE(f.name);
    // For bits 7 to 5, as in prescal, the width is 3, max is 7 and mask is 0xE0.
    const int max = (1 << (f.hi - f.lo + 1)) - 1;
    const unsigned mask = static_cast<unsigned>(max) << f.lo;
    // On a background of zeros the largest value sets exactly the field's
    // bits; on ones, zero clears exactly them.
    for (unsigned background : {0x00u, 0xFFu}) {
      // max / 2 + 1 is the field's top bit alone: 4 for three bits, 128 for eight. With a single
      // bit it equals max.
      for (int value : {0, max, max / 2 + 1}) {
        bench.clear_trace();
        ::data[f.reg] = static_cast<uint8_t>(background);
        // The test stops at a refused value, as the checks after it would only repeat the failure.
        ASSERT_EQ(f.set(value), 0) << "value " << value;
        // For prescal on ones with value 4, 0xFF loses 0xE0 to become 0x1F, and 4 << 5 adds 0x80,
        // giving 0x9F.
        const unsigned want = (background & ~mask) | (static_cast<unsigned>(value) << f.lo);
        EXPECT_EQ(::data[f.reg], want) << "value " << value;
        EXPECT_EQ(f.get(), value);
        // The trace was cleared before this value, so a second write or a read before the write
        // would fail here. The whole register byte is sent, neighbouring fields included, which is
        // why the shadow has to be right before a setter is called.
        EXPECT_EQ(bench.trace_text(), std::vector<std::string>{write_line(f.reg, {want})});
        EXPECT_EQ(chip(f.reg), want);
      }
    }
    // The first values outside the range, on both sides, are refused whole.
    ::data[f.reg] = 0x5A;
    // A refused value must return 1, leave the shadow byte as it was and send nothing. 0x5A mixes
    // ones and zeros, so masking or shifting a bad value into it would be likely to show.
    bench.clear_trace();
    for (int value : {-1, max + 1}) {
      EXPECT_EQ(f.set(value), 1) << "value " << value;
      EXPECT_EQ(::data[f.reg], 0x5A);
    }
    EXPECT_TRUE(bench.trace_text().empty());
  }
}

// The bytes are put straight into the shadow and not sent, so the chip does not hold them. Getters
// that asked the chip would return other values and leave lines in the trace.
TEST_F(FieldMap, GettersReadTheShadowOnly) {
  ::data[0x01] = 0xD7;  // K 3, DIRCLK 0, M 0x17
  ::data[0x32] = 0x6D;  // SRCMOD 0, FREEZE 1, SN 2, TO 3, H 1
  EXPECT_EQ(k(), 3);
  EXPECT_EQ(dirclk(), 0);
  EXPECT_EQ(m(), 0x17);
  EXPECT_EQ(search_mode(), 0);
  EXPECT_EQ(freeze(), 1);
  EXPECT_EQ(sn(), 2);
  EXPECT_EQ(to(), 3);
  EXPECT_EQ(h(), 1);
  EXPECT_TRUE(bench.trace_text().empty());
}

// The two nibble fields and the full-byte field share register 0x11, so setting one changes what
// the others return.
TEST_F(FieldMap, TlsrIsOneRegisterSeenThreeWays) {
  EXPECT_EQ(tlsr(0x88), 0);
  EXPECT_EQ(tlsr_msb(3), 0);
  // The high nibble of 0x88 is replaced by 3 and the low nibble stays.
  EXPECT_EQ(::data[0x11], 0x38);
  EXPECT_EQ(tlsr_lsb(0xF), 0);
  EXPECT_EQ(tlsr(), 0x3F);
  EXPECT_EQ(tlsr_msb(), 3);
  EXPECT_EQ(tlsr_lsb(), 15);
  // Setting a nibble still sends the full byte, so the three calls make three one-byte writes.
  EXPECT_EQ(bench.trace_text(),
            (std::vector<std::string>{write_line(0x11, {0x88}), write_line(0x11, {0x38}), write_line(0x11, {0x3F})}));
}

TEST_F(FieldMap, WithTheDemodulatorAbsentASetterStillTakesTheValue) {
  demod(false);
  ::data[0x01] = 0xC0;
  // The return value speaks of the range alone. A caller that needs to know whether the chip took
  // the value has to look at link_no_ack, and until a later write gets through, shadow and chip
  // may differ.
  EXPECT_EQ(m(5), 0);
  EXPECT_EQ(m(), 5);
  // The K bits, 0xC0, are kept and M becomes 5.
  EXPECT_EQ(::data[0x01], 0xC5);
  EXPECT_EQ(link_no_ack, 1);
  EXPECT_EQ(bench.trace_text(), std::vector<std::string>{"S d0- P"});
  // The next successful write clears the flag again.
  demod(true);
  // The chip needs a moment after it is switched on before it acknowledges again.
  platform::wait_ms(2);
  EXPECT_EQ(m(6), 0);
  EXPECT_EQ(link_no_ack, 0);
}

TEST_F(FieldMap, TransfersUseTheCurrentSlaveAddress) {
  // The address is looked up at the time of the transfer, so a change takes effect with the next
  // call. With no device there, the setter still returns 0 and the failure shows in the flag.
  demod_adr = 0xD2;  // nobody there
  EXPECT_EQ(f22fr(0x12), 0);
  EXPECT_EQ(bench.trace_text(), std::vector<std::string>{"S d2- P"});
  EXPECT_EQ(link_no_ack, 1);
}

using MultiRegister = RegBench;

TEST_F(MultiRegister, DacValueKeepsTheModeBits) {
  ::data[0x06] = 0xA5;
  // 2748 is 0xABC. Its top four bits go into the low nibble of 0x06, whose high nibble A holds the
  // mode, and 0xBC goes into 0x07. Both bytes travel in one write.
  EXPECT_EQ(dacr(2748), 0);
  EXPECT_EQ(::data[0x06], 0xAA);
  EXPECT_EQ(::data[0x07], 0xBC);
  EXPECT_EQ(dacr(), 2748);
  EXPECT_EQ(bench.trace_text(), std::vector<std::string>{write_line(0x06, {0xAA, 0xBC})});
  bench.clear_trace();
  // The value has 12 bits, so 4095 is the largest and 4096 the first refused.
  EXPECT_EQ(dacr(4096), 1);
  EXPECT_EQ(dacr(-1), 1);
  EXPECT_EQ(dacr(), 2748);
  EXPECT_TRUE(bench.trace_text().empty());
}

TEST_F(MultiRegister, SixteenBitCountersSplitHighThenLow) {
  // 773 is 3 * 256 + 5, and the lower sub-address takes the high byte.
  EXPECT_EQ(errcnt(773), 0);
  EXPECT_EQ(::data[0x1D], 0x03);
  EXPECT_EQ(::data[0x1E], 0x05);
  EXPECT_EQ(errcnt(), 773);
  EXPECT_EQ(agc2i(65535), 0);
  EXPECT_EQ(agc2i(), 65535);
  EXPECT_EQ(bench.trace_text(),
            (std::vector<std::string>{write_line(0x1D, {0x03, 0x05}), write_line(0x18, {0xFF, 0xFF})}));
  bench.clear_trace();
  // One past either end of the 16 bits is refused before anything is stored or sent, so both
  // counters keep their earlier values.
  EXPECT_EQ(agc2i(65536), 1);
  EXPECT_EQ(agc2i(-1), 1);
  EXPECT_EQ(errcnt(65536), 1);
  EXPECT_EQ(errcnt(-1), 1);
  EXPECT_EQ(agc2i(), 65535);
  EXPECT_EQ(errcnt(), 773);
  EXPECT_TRUE(bench.trace_text().empty());
}

// Setter and getter use different scales. The setter takes 20 bits and shifts them up by four; the
// getter returns all 24 bits of the three registers. 0x54624 therefore reads back as 0x546240,
// sixteen times as much, and passing that result to the setter would be refused as too large.
TEST_F(MultiRegister, SymbolFrequencyWordSitsAboveFourZeroBits) {
  EXPECT_EQ(sfr(0xFFFFFul), 0);
  EXPECT_EQ(::data[0x1F], 0xFF);
  EXPECT_EQ(::data[0x20], 0xFF);
  EXPECT_EQ(::data[0x21], 0xF0);
  EXPECT_EQ(sfr(), 0xFFFFF0u);
  EXPECT_EQ(sfr(0x54624ul), 0);
  EXPECT_EQ(sfr(), 0x546240u);
  EXPECT_EQ(bench.trace_text(),
            (std::vector<std::string>{write_line(0x1F, {0xFF, 0xFF, 0xF0}), write_line(0x1F, {0x54, 0x62, 0x40})}));
  bench.clear_trace();
  // 1 << 20 is the first value that does not fit in 20 bits.
  EXPECT_EQ(sfr(1ul << 20), 1);
  EXPECT_EQ(sfr(), 0x546240u);
  EXPECT_TRUE(bench.trace_text().empty());
}

TEST_F(MultiRegister, CarrierFrequencyWordIsSigned) {
  struct Case { int value; unsigned hi, lo; int back; };
  // The last case does not fit in 16 bits and is still accepted, unlike in the setters above: the
  // upper bits are dropped and 0x12345 becomes 0x2345. A caller has to keep to -32768..32767
  // itself.
  const Case cases[] = {
      {-2, 0xFF, 0xFE, -2},        {-497, 0xFE, 0x0F, -497},   {32767, 0x7F, 0xFF, 32767},
      {-32768, 0x80, 0x00, -32768}, {-1, 0xFF, 0xFF, -1},       {0x12345, 0x23, 0x45, 0x2345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    bench.clear_trace();
    EXPECT_EQ(cfr(c.value), 0);
    EXPECT_EQ(::data[0x22], c.hi);
    EXPECT_EQ(::data[0x23], c.lo);
    // The getter must extend the sign from bit 15: 0xFE0F is 65039, less 65536 gives -497.
    EXPECT_EQ(cfr(), c.back);
    EXPECT_EQ(bench.trace_text(), std::vector<std::string>{write_line(0x22, {c.hi, c.lo})});
  }
}

}  // namespace
