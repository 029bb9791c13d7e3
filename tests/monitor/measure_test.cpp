// Measurements from register contents, and the symbol rate into registers,
// against the simulated demodulator (no signal model: its registers hold
// what the test puts there).
#include <gtest/gtest.h>

#include <cmath>

#include "globals/lifetime.h"
#include "globals/reading.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/lpt.h"
#include "monitor/averages.h"
#include "monitor/measure.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "support/sim_bench.h"

namespace {

// The tests feed known register contents to the measuring functions and compare the results with
// arithmetic worked out by hand. Values come from two places: clock, symbol rate and counter
// settings are put in the image `data`, while live readings such as NIR, CFR, RTF and the error
// count are put on the simulated chip, from which the functions fetch them. Setup assigns its
// settings after gval_init(), writes the default registers to the device and clears the trace
// last, so a test sees only its own bus traffic.
struct Measure : ::testing::Test {
  SimBench bench;
  void SetUp() override {
    gval_init();
    demod_adr = 0xD0;
    demod_xtal = 4000000;
    symb_rate = 21096000;
    port_ini();
    reg_default();
    wr_all();
    bench.clear_trace();
  }
  // This changes the simulated chip and not the image in `data`, so a function under test has to
  // read the bus to see the value.
  void device(uint8_t sub, uint8_t value) { bench.module().set_demod_reg(sub, value); }
  uint8_t on_device(uint8_t sub) { return bench.module().demod_regs()[sub]; }
  // The 128 MHz clock: M 31, K 0, P 0 (divide by 4), crystal 4 MHz.
  void clock_128() {
    // 4 MHz * 4 * (M 31 + 1) / (K 0 + 1) / 4 gives 128 MHz. Only the image changes here; the
    // device keeps the default clock registers.
    data[s0299::RCR] = 0x1F;
    data[s0299::MCR] = 0x30;
  }
};

TEST_F(Measure, PrescalerDivisorForEveryP) {
  // Even P gives 4, 8, 16, 32 and odd P gives 6, 12, 24, 48, two doubling series interleaved.
  const int divisor[8] = {4, 6, 8, 12, 16, 24, 32, 48};
  for (int v = 0; v < 8; ++v) {
    data[s0299::MCR] = static_cast<unsigned char>(0x30 | v);
    EXPECT_EQ(get_p(), divisor[v]) << "P " << v;
  }
}

TEST_F(Measure, MasterClockFromTheClockRegisters) {
  struct Case { uint8_t rcr, mcr; double xtal, mhz; };
  // M is the low five bits of RCR, K its top two and DIRCLK bit 5; P is the low three bits of MCR
  // and STDBY bit 7. The fourth case works out as 8 MHz * 4 * 24 / 48 = 16 MHz.
  const Case cases[] = {
      {0x1F, 0x30, 4e6, 128.0},  // M 31, K 0, P 0
      {0x17, 0x31, 4e6, 64.0},   // the defaults: M 23, P 1
      {0xDF, 0x30, 4e6, 32.0},   // K 3 divides by 4
      {0x17, 0x37, 8e6, 16.0},   // P 7 divides by 48
      {0x3F, 0x37, 4e6, 4.0},    // DIRCLK: the crystal, whatever M, K, P hold
      {0x1F, 0xB0, 4e6, 0.0},    // STDBY
      {0x3F, 0xB0, 4e6, 0.0},    // STDBY wins over DIRCLK
  };
  for (const auto& c : cases) {
    data[s0299::RCR] = c.rcr;
    data[s0299::MCR] = c.mcr;
    demod_xtal = c.xtal;
    EXPECT_DOUBLE_EQ(get_mclk(get_p()), c.mhz * 1e6) << std::hex << int{c.rcr} << " " << int{c.mcr};
  }
}

TEST_F(Measure, SymbolRateProgramsTheWordAndTheLoop) {
  clock_128();
  ASSERT_EQ(set_symbolr(21096000), 0);
  EXPECT_EQ(symb_rate, 21096000);
  // The 20-bit word sits in the upper bits of the 24-bit value, hence the shift by 4. Its fraction
  // is cut off, not rounded.
  EXPECT_EQ(sfr() >> 4, 172818u);  // 2^20 * 21096000 / 128 MHz = 172818.432
  EXPECT_EQ(alpha_car(), 6);
  EXPECT_EQ(beta_car(), 19);
  // The word reached the device in one transaction, the loop in two.
  const auto t = bench.trace_text();
  ASSERT_EQ(t.size(), 3u);
  // 172818 is 0x2A312; moved up by four bits it becomes the bytes 2a, 31 and 20, sent from 0x1f
  // upwards.
  EXPECT_EQ(t[0], "S d0+ 1f+ 2a+ 31+ 20+ P");
  EXPECT_EQ(on_device(s0299::ACLC) & 0x0F, 6);
  EXPECT_EQ(on_device(s0299::BCLC) & 0x3F, 19);
}

TEST_F(Measure, SymbolRateLimits) {
  clock_128();
  struct Case { double rate; int result; };
  // Both limits belong to the accepted range: 1 MS/s and 50 MS/s pass, and one symbol per second
  // beyond either is refused.
  const Case cases[] = {{1000000, 0}, {50000000, 0}, {999999, 1}, {50000001, 1}, {0, 1}, {-5e6, 1}};
  for (const auto& c : cases) {
    // Rate, word and trace start afresh for each case, otherwise what an accepted rate left behind
    // would hide or fake a change by a refused one.
    symb_rate = 21096000;
    data[s0299::SFRH] = data[s0299::SFRM] = data[s0299::SFRL] = 0;
    bench.clear_trace();
    EXPECT_EQ(set_symbolr(c.rate), c.result) << c.rate;
    if (c.result == 1) {
      EXPECT_EQ(symb_rate, 21096000) << c.rate;
      EXPECT_EQ(sfr(), 0u) << c.rate;
      EXPECT_TRUE(bench.trace_text().empty()) << c.rate << ": nothing written";
    } else {
      EXPECT_EQ(symb_rate, c.rate);
      EXPECT_EQ(sfr() >> 4, static_cast<uint32_t>(std::ldexp(c.rate, 20) / 128e6)) << c.rate;
    }
  }
}

// The sweep's rate is set like the tool's, but only the tool's shows on the
// Symbol Rate cell.
TEST_F(Measure, OnlyTheToolsSymbolRateIsShown) {
  clock_128();
  // The cell starts with a rate that differs from both rates set below, so an unwanted update
  // would be visible.
  show_symbol_rate(27500000);
  ASSERT_EQ(set_symbol_rate(21096000), 0);
  EXPECT_EQ(sfr() >> 4, 172818u);
  EXPECT_EQ(alpha_car(), 6);
  EXPECT_EQ(reading::cells().sr_msps, 27.5) << "the sweep's rate is not shown";
  ASSERT_EQ(set_symbolr(7000000), 0);
  EXPECT_EQ(reading::cells().sr_msps, 7.0);
  EXPECT_EQ(set_symbolr(60e6), 1);
  EXPECT_EQ(symb_rate, 7000000);
  EXPECT_EQ(reading::cells().sr_msps, 7.0) << "a refused rate leaves the cell";
}

TEST_F(Measure, SymbolRateRefusedWhileTheClockStands) {
  clock_128();
  // Standby makes the master clock 0, so no word can be derived. The trace is cleared afterwards
  // to leave out whatever stdby() itself sends.
  stdby(1);
  bench.clear_trace();
  EXPECT_EQ(get_sfr(), 1);
  EXPECT_EQ(set_symbolr(27500000), 1);
  EXPECT_EQ(symb_rate, 21096000);
  EXPECT_TRUE(bench.trace_text().empty());
}

TEST_F(Measure, WordTooLargeForTheClockIsNotWrittenButTheRateStands) {
  dirclk(1);  // 4 MHz: 27.5 MS/s needs a word of 2^20 * 6.9
  const uint32_t before = sfr();
  bench.clear_trace();
  // A result of 0 means the rate was accepted, not that the word was written: 6.875 * 2^20 =
  // 7208960 does not fit in 20 bits, so the old word stays.
  EXPECT_EQ(set_symbolr(27500000), 0);
  EXPECT_EQ(symb_rate, 27500000);
  EXPECT_EQ(sfr(), before);
  // Only writes starting at the symbol rate registers are ruled out; the carrier loop may still be
  // programmed.
  for (const auto& line : bench.trace_text()) EXPECT_EQ(line.rfind("S d0+ 1f+", 0), std::string::npos) << line;
}

TEST_F(Measure, CarrierLoopBands) {
  struct Case { double rate; int alpha, beta; };
  // Pairs one apart pin the band edges at 1.5, 3, 14 and 30 MS/s, each edge belonging to the upper
  // band. The change of beta from 15 to 19 is only bracketed, between 3 and 7 MS/s.
  const Case cases[] = {{1000000, 7, 7},   {1499999, 7, 7},   {1500000, 7, 11},  {2999999, 7, 11},
                        {3000000, 7, 15},  {7000000, 7, 19},  {13999999, 7, 19}, {14000000, 6, 19},
                        {29999999, 6, 19}, {30000000, 4, 17}, {44999999, 4, 17}};
  for (const auto& c : cases) {
    // Zero is no band's setting, so a value left over from the previous case cannot pass for a
    // result.
    alpha_car(0);
    beta_car(0);
    symb_rate = c.rate;
    get_car_para();
    EXPECT_EQ(alpha_car(), c.alpha) << c.rate;
    EXPECT_EQ(beta_car(), c.beta) << c.rate;
  }
  // From 45 MS/s up the word is written but the loop keeps its setting.
  clock_128();
  // 3 and 9 belong to no band, so any write by the loop selection would show.
  alpha_car(3);
  beta_car(9);
  EXPECT_EQ(set_symbolr(47000000), 0);
  EXPECT_EQ(sfr() >> 4, static_cast<uint32_t>(std::ldexp(47e6, 20) / 128e6));
  EXPECT_EQ(alpha_car(), 3);
  EXPECT_EQ(beta_car(), 9);
}

TEST_F(Measure, SignalToNoiseBranchesAndAverage) {
  auto nir = [&](unsigned v) {
    device(s0299::NIRH, static_cast<uint8_t>(v >> 8));
    device(s0299::NIRL, static_cast<uint8_t>(v & 0xFF));
  };
  // 8000 is the last value to use the logarithm (a natural one); from 8001 on the straight line
  // applies.
  const double log_8000 = -10.284 * std::log(8000.0) + 97.621;
  nir(8000);
  EXPECT_NEAR(get_snr(), 5.197, 0.001);
  // Compilers may fuse the multiply-add: compare to well within display precision.
  EXPECT_NEAR(ave_snr.rd_ave(), log_8000, 1e-9);
  nir(0);
  // NIR 0 has no logarithm. The call returns 0 itself rather than the running average, which stays
  // as it was.
  EXPECT_EQ(get_snr(), 0.0);
  EXPECT_NEAR(ave_snr.rd_ave(), log_8000, 1e-9) << "NIR 0 is not averaged";
  nir(8001);
  const double lin_8001 = -0.0017 * 8001 + 19.02;
  EXPECT_NEAR(lin_8001, 5.4183, 0.0001);
  // get_snr() returns the average, here of two samples: (5.197 + 5.418) / 2 is about 5.308. Had
  // the zero been counted, the divisor would be 3.
  EXPECT_NEAR(get_snr(), (log_8000 + lin_8001) / 2, 1e-9);
}

TEST_F(Measure, CarrierOffsetSignedAndAveraged) {
  clock_128();
  device(s0299::CFRM, 0xFF);
  device(s0299::CFRL, 0xFF);
  // 0xFFFF is -1 as a signed word, and one step is 128 MHz / 65536 = 1953.125 Hz.
  EXPECT_DOUBLE_EQ(get_car_offset(), -128e6 / 65536);
  device(s0299::CFRM, 0x01);
  device(s0299::CFRL, 0x00);  // +256: 500 kHz
  EXPECT_DOUBLE_EQ(get_car_offset(), (500000.0 - 128e6 / 65536) / 2);
  const double averaged = off_ave.rd_ave();
  // Ten fresh readings, one transaction each, nothing averaged.
  bench.clear_trace();
  EXPECT_DOUBLE_EQ(get_offset(), 500000.0);
  EXPECT_EQ(off_ave.rd_ave(), averaged);
  int reads = 0;
  // This line is the register selection that precedes each read, so counting it counts the reads.
  for (const auto& line : bench.trace_text()) reads += line == "S d0+ 22+ P";
  EXPECT_EQ(reads, 10);
}

TEST_F(Measure, BitErrorRates) {
  auto errors = [&](unsigned n) {
    device(s0299::ERRCNT_H, static_cast<uint8_t>(n >> 8));
    device(s0299::ERRCNT_L, static_cast<uint8_t>(n & 0xFF));
  };
  // The low two bits select 4096 * 4^NOE bytes, and the rate divides the error count by eight
  // times that many bits.
  data[s0299::ERRCONT] = 0x10;  // NOE 0: 4096 bytes
  errors(1);
  EXPECT_DOUBLE_EQ(get_term_vber(), 1.0 / 32768);
  data[s0299::ERRCONT] = 0x13;  // NOE 3: 262144 bytes
  errors(0x0305);
  EXPECT_DOUBLE_EQ(get_term_vber(), 773.0 / (262144.0 * 8));

  // Moving average over the 50-sample window.
  data[s0299::ERRCONT] = 0x10;
  errors(2);
  get_vber();
  errors(4);
  // Only the samples 2 and 4 are in the window: the get_term_vber() calls above return single
  // readings and add nothing to it.
  EXPECT_DOUBLE_EQ(get_vber(), (2.0 + 4.0) / 2 / 32768);
}

TEST_F(Measure, AverageSinceResetLeavesOutTheFirstTenPeriods) {
  data[s0299::ERRCONT] = 0x10;
  ber_mode = 1;
  // Stale values in both variables make the effect of clr_vber() visible.
  rst_ave = 0.5;
  count = 40;
  clr_vber();
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(rst_ave, 0.0);
  for (unsigned call = 1; call <= 12; ++call) {
    device(s0299::ERRCNT_L, static_cast<uint8_t>(call * 10));
    const double own = call * 10 / 32768.0;
    const double got = get_rst_vber();
    // Calls 1 to 10 return their own reading and leave rst_ave at 0. Call 11 supplies the first
    // averaged sample, so its result still equals its own reading, and call 12 is the first to
    // differ.
    if (call <= 11) {
      EXPECT_DOUBLE_EQ(got, own) << "call " << call;
    } else {
      EXPECT_DOUBLE_EQ(got, (110 + 120) / 32768.0 / 2) << "call 12: mean of 11 and 12";
    }
    if (call <= 10) {
      EXPECT_EQ(rst_ave, 0.0) << "call " << call;
    }
  }
}

TEST_F(Measure, ClearingTheRatesByMode) {
  struct Case { int mode; uint32_t count; double rst_ave; };
  // Mode 0 clears nothing, mode 1 clears both the count and the average, and mode 2 restarts the
  // count but keeps the average.
  const Case cases[] = {{0, 33, 0.25}, {1, 1, 0.0}, {2, 1, 0.25}};
  for (const auto& c : cases) {
    ber_mode = c.mode;
    count = 33;
    rst_ave = 0.25;
    clr_vber();
    EXPECT_EQ(count, c.count) << "mode " << c.mode;
    EXPECT_EQ(rst_ave, c.rst_ave) << "mode " << c.mode;
  }
}

TEST_F(Measure, CodeRateAndCountingPeriod) {
  struct Case { unsigned char cpr; const char* text; double rate; };
  const Case cases[] = {{0, "2/3", 0.667}, {1, "3/4", 0.75}, {2, "5/6", 0.833}, {3, "7/8", 0.875},
                        {4, "1/2", 0.5},   {5, "1/2", 0.5},  {6, "1/2", 0.5},   {7, "1/2", 0.5}};
  for (const auto& c : cases) {
    cpr = c.cpr;
    EXPECT_STREQ(get_cpr(), c.text) << int{c.cpr};
    EXPECT_DOUBLE_EQ(get_pr(), c.rate) << int{c.cpr};
  }
  struct Period { uint8_t errcont; double rate; unsigned char cpr; int ms; };
  const Period periods[] = {
      {0x10, 21096000, 1, 1},     // 32768 bits at 31.644 Mbit/s: 1.04 ms
      {0x13, 1000000, 4, 2097},   // the longest: 2^21 bits at 1 Mbit/s
      {0x13, 1000000, 6, 2097},   // no defined rate counts as 1/2
      {0x11, 27500000, 3, 2},     // 131072 bits at 48.125 Mbit/s: 2.72 ms
  };
  for (const auto& p : periods) {
    data[s0299::ERRCONT] = p.errcont;
    symb_rate = p.rate;
    cpr = p.cpr;
    // The period is the bits counted divided by 2 * symbol rate * code rate, in whole milliseconds
    // with the fraction dropped: 2.72 ms becomes 2.
    EXPECT_EQ(get_ect_time(), p.ms) << p.rate << " cpr " << int{p.cpr};
  }
}

TEST_F(Measure, StatusTextsAndTheCapturedCarrierWord) {
  // 1234 marks the variable, so a capture while unlocked would be noticed.
  car_frq = 1234;
  data[s0299::CFRM] = 0xFE;
  data[s0299::CFRL] = 0x0F;
  cf = prf = lk = 0;
  EXPECT_STREQ(get_cf(), "UNLOCK");
  EXPECT_STREQ(get_prf(), "UNFOUND");
  EXPECT_STREQ(get_lk(), "UNLOCK");
  EXPECT_EQ(car_frq, 1234) << "not locked: nothing captured";
  cf = prf = lk = 1;
  EXPECT_STREQ(get_cf(), "LOCK");
  EXPECT_STREQ(get_prf(), "FOUND");
  EXPECT_STREQ(get_lk(), "LOCK");
  // 0xFE0F read as a signed word is 65039 - 65536 = -497. It comes from the image, as no bus
  // traffic takes place.
  EXPECT_EQ(car_frq, -497);
  EXPECT_TRUE(bench.trace_text().empty()) << "the texts read nothing";
}

TEST_F(Measure, ActualSymbolRateFromTheTimingLoop) {
  clock_128();
  set_symbolr(21096000);
  device(s0299::RTF, 200);
  // The word alone gives about 21095947 Hz, a little low because its fraction was cut. The timing
  // loop's 200 adds 200 * 2 * 21096000 / 2^20, about 8047 Hz.
  const double expected = (172818 * 128e6 + 200 * 2 * 21096000.0) / 1048576.0;
  EXPECT_DOUBLE_EQ(get_act_symb(), expected);
  EXPECT_EQ(rtf(), 200);
}

}  // namespace
