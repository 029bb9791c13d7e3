// The SP5659 reached through the demodulator's repeater or directly, as
// iic_mode chooses, with the carrier-register preset on every programming.
#include <gtest/gtest.h>

#include <algorithm>

#include "globals/lifetime.h"
#include "platform/runtime/clock.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "tuner/paths.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"
#include "tuner_bench.h"

namespace {

// Runs the SP5659 driver with the demodulator's send and read functions installed as hooks, and
// checks the order of bus messages for each iic_mode. A test calls start(), sets iic_mode,
// programs a frequency, then compares trace() with the expected lines and the error flags with the
// expected failure. Mode 1 opens the repeater and closes it after lock, mode 0 closes it first,
// and mode 2 rewrites register 0x05 from the data array. The driver and these settings are
// globals, so start() must run before the mode is set.
const std::string kRepeaterOpen = "S d0+ 05+ 8f+ P";
const std::string kRepeaterClosed = "S d0+ 05+ 0f+ P";
const std::string kCarrierZero = "S d0+ 22+ 00+ 00+ P";
// 1500 MHz at 125 kHz per step is N 12000 = 0x2EE0; 0x95 carries prescaler 2 and the code for
// ratio 64.
const std::string k1500 = acked({0xC2, 0x2E, 0xE0, 0x95, 0x00});

class Paths : public TunerBench {
 protected:
  void start(bool through) {
    build(Chip::Sp5659, through);
    reg_default();  // I2CRPT 0x0F: repeater closed
    pll5659.set_u_send(s0299_5659_send);
    pll5659.set_u_rd(s0299_5659_rd);
    // Zero here makes the preset go out as 00 00, which is what kCarrierZero expects.
    car_frq = 0;
  }
  // Lines of the trace that write I2CRPT.
  std::vector<std::string> repeater_writes() {
    std::vector<std::string> out;
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    for (const auto& l : trace())
      if (l.rfind("S d0+ 05+", 0) == 0) out.push_back(l);
    return out;
  }
};

TEST_F(Paths, ThroughTheRepeaterItOpensProgramsPresetsWaitsAndCloses) {
  start(true);
  iic_mode = 1;
  const uint64_t t0 = platform::now_us();
  EXPECT_EQ(pll5659.direct(1500e6), 0);
  // The status read has to come before the closing write, because the tuner answers only while the
  // repeater is open.
  EXPECT_EQ(trace(), (std::vector<std::string>{kRepeaterOpen, k1500, kCarrierZero, status_read(0x40), kRepeaterClosed}));
  EXPECT_GE(platform::now_us() - t0, 200'000u);
  EXPECT_EQ(i2ct(), 0);
  EXPECT_FALSE(bench->module().repeater_on());
  EXPECT_EQ(tu_no_ack + unlock_error + iic_error, 0);
  // What the synthesizer itself holds, not what the driver believes.
  EXPECT_DOUBLE_EQ(synth().lo_hz(), 1500e6);
  EXPECT_EQ(synth().divider(), 12000u);
  EXPECT_TRUE(synth().locked(platform::now_us()));
  EXPECT_DOUBLE_EQ(pll5659.rd_rxfrq(), 1500e6);
}

TEST_F(Paths, ThroughTheRepeaterATunerThatDoesNotAnswerLeavesItOpen) {
  start(true);
  iic_mode = 1;
  sim_cmd("tuner off");
  EXPECT_EQ(pll5659.send(), 1);
  // The send stops at the refused address byte, yet the carrier preset still goes out; the wait,
  // the status read and the closing write do not follow.
  EXPECT_EQ(trace(), (std::vector<std::string>{kRepeaterOpen, "S c2- P", kCarrierZero}));
  EXPECT_EQ(i2ct(), 1);
  EXPECT_TRUE(bench->module().repeater_on());
  EXPECT_EQ(tu_no_ack, 1);
}

TEST_F(Paths, ThroughTheRepeaterNoLockLeavesItOpenAfterTheWait) {
  start(true);
  iic_mode = 1;
  sim_cmd("lock off");
  const uint64_t t0 = platform::now_us();
  EXPECT_EQ(pll5659.send(), 1);
  EXPECT_GE(platform::now_us() - t0, 200'000u);
  EXPECT_EQ(trace().back(), status_read(0x00));
  EXPECT_EQ(repeater_writes(), std::vector<std::string>{kRepeaterOpen});
  EXPECT_EQ(i2ct(), 1);
  EXPECT_EQ(unlock_error, 1);
}

TEST_F(Paths, DirectModeClosesTheRepeaterBeforeAndNeverWritesItAfter) {
  start(false);
  iic_mode = 0;
  i2ct(1);  // left open by an earlier mode
  // Drops the write made by i2ct(1), so the closing write in the trace below can come only from
  // the send.
  clear();
  EXPECT_EQ(pll5659.direct(1500e6), 0);
  EXPECT_EQ(trace(), (std::vector<std::string>{kRepeaterClosed, k1500, kCarrierZero, status_read(0x40)}));
  EXPECT_EQ(tu_no_ack + unlock_error + iic_error, 0);
}

TEST_F(Paths, ManualModeRewritesTheRepeaterAsTheUserLeftIt) {
  for (unsigned user : {0x8Fu, 0x0Fu}) {
    SCOPED_TRACE(user);
    start(true);
    iic_mode = 2;
    ::data[0x05] = static_cast<unsigned char>(user);
    // The result is not compared here because it differs between the two passes; tu_no_ack tells
    // them apart below.
    pll5659.send();
    const std::string as_set = acked({0xD0, 0x05, user});
    EXPECT_EQ(repeater_writes(), std::vector<std::string>{as_set});
    EXPECT_EQ(trace().front(), as_set);
    EXPECT_EQ(::data[0x05], user);
    // Closed, the tuner behind it cannot answer.
    EXPECT_EQ(tu_no_ack, user == 0x8F ? 0 : 1);
  }
}

TEST_F(Paths, CarrierRegistersArePresetOncePerProgramming) {
  struct Case { int afc; int car; unsigned hi, lo; bool tuner_on; };
  // With afc_sw set, the preset is FF FF whatever car_frq holds. Otherwise it is car_frq in 16-bit
  // two's complement: -497 is 65536 - 497 = 65039 = 0xFE0F. The last row also shows that a silent
  // tuner does not suppress the preset.
  const Case cases[] = {{0, 0x1234, 0x12, 0x34, true}, {1, 0x1234, 0xFF, 0xFF, true},
                        {0, -1, 0xFF, 0xFF, true},     {0, -497, 0xFE, 0x0F, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.car);
    start(true);
    iic_mode = 1;
    afc_sw = c.afc;
    car_frq = c.car;
    if (!c.tuner_on) sim_cmd("tuner off");
    pll5659.send();
    const auto lines = trace();
    const std::string preset = acked({0xD0, 0x22, c.hi, c.lo});
    EXPECT_EQ(std::count(lines.begin(), lines.end(), preset), 1);
    // Counting by prefix as well catches a second write to 0x22 that carries other values.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("S d0+ 22+", 0) == 0; }),
              1);
    EXPECT_EQ(bench->module().demod_regs()[0x22], c.hi);
    EXPECT_EQ(bench->module().demod_regs()[0x23], c.lo);
  }
}

TEST_F(Paths, BusThatDoesNotStartPutsTheRepeaterSwitchBack) {
  for (int before : {0, 1}) {
    SCOPED_TRACE(before);
    start(true);
    // Starting open takes the closing mode and starting closed takes the opening one, so an
    // unchanged switch at the end means it was really restored.
    iic_mode = before ? 0 : 1;  // the mode would change the switch
    i2ct(before);
    // The fault comes after i2ct(before), which needs a working bus to set the starting state.
    sim_cmd("bus sda-low");
    clear();
    EXPECT_EQ(pll5659.send(), 1);
    EXPECT_EQ(i2ct(), before);
    EXPECT_EQ(iic_error, 1);
    EXPECT_EQ(unlock_error, 0);
  }
}

TEST_F(Paths, StatusReadTravelsOnWhateverPathIsOpen) {
  start(true);
  iic_mode = 1;
  pll5659.direct(1500e6);  // closes the repeater after lock
  unsigned char b = 0x99;
  clear();
  // The call returns 0 although the byte did not come from the tuner. 0xFF also has the 0x40 lock
  // bit set, so a lock check means something only while the path is open.
  EXPECT_EQ(s0299_5659_rd(&b), 0);
  EXPECT_EQ(b, 0xFF);  // nobody drives SDA behind the closed repeater
  EXPECT_EQ(trace(), std::vector<std::string>{"S c3+ ff- P"});
  i2ct(1);
  EXPECT_EQ(s0299_5659_rd(&b), 0);
  EXPECT_EQ(b, 0x40);
  sim_cmd("bus scl-low");
  b = 0x99;
  // A stuck clock line gives 2 and leaves the caller's byte alone, which the 0x99 marker shows.
  EXPECT_EQ(s0299_5659_rd(&b), 2);
  EXPECT_EQ(b, 0x99);
}

TEST_F(Paths, TheSp5055NeverTouchesTheRepeater) {
  build(Chip::Sp5055, false);
  reg_default();
  for (int mode : {0, 1, 2}) {
    iic_mode = mode;
    clear();
    EXPECT_EQ(pll5055.direct(950e6), 0);
    EXPECT_EQ(trace(), (std::vector<std::string>{acked({0xC2, 0x1D, 0xB0, 0x8E, 0x00}), status_read(0x40)}));
  }
}

TEST(Lifetime, DriversAreBuiltForTheModuleAtC2) {
  for (auto [adr, xtal, if_f, handler, lkup] :
       {std::tuple{pll5055.adr_byte, pll5055.xtal_f, pll5055.if_frq(), pll5055.err_handler, pll5055.show_lkup_wait()},
        std::tuple{pll5659.adr_byte, pll5659.xtal_f, pll5659.if_frq(), pll5659.err_handler, pll5659.show_lkup_wait()}}) {
    EXPECT_EQ(adr, 0xC2);
    EXPECT_EQ(xtal, 4e6);
    EXPECT_EQ(if_f, 0.0);
    EXPECT_EQ(handler, &er_proc);
    EXPECT_EQ(lkup, 200);
  }
  EXPECT_EQ(pll5055.user_send_flg + pll5055.user_rd_flg + pll5659.user_send_flg + pll5659.user_rd_flg, 0);
}

}  // namespace
