// The simulated synthesizers as the bus sees them: how they read a message,
// the oscillator they set, and when they report lock.
#include <gtest/gtest.h>

#include "i2c/iic.h"
#include "platform/runtime/clock.h"
#include "tuner_bench.h"

namespace {

// Sends one message with the tool's bus primitives; true when all acknowledged.
bool send(const std::vector<uint8_t>& bytes) {
  if (start_c() != 0) return false;
  bool ok = true;
  for (uint8_t b : bytes)
    if (w_byte_ack(b) != 0) ok = false;
  stop_c();
  return ok;
}

uint8_t status(uint8_t adr = 0xC3) {
  start_c();
  wr_byte(adr);
  const bool acked = rd_d_bit() == 0;
  const uint8_t b = rd_byte();
  wr_d_bit(1);
  stop_c();
  return acked ? b : 0xEE;
}

class Synth : public TunerBench {};

TEST_F(Synth, Sp5659TellsDividerFromControlByBitSeven) {
  build(Chip::Sp5659);
  auto& chip = dynamic_cast<sim::Sp5659Model&>(synth());
  struct Case { std::vector<uint8_t> msg; uint32_t n; int psc; int ref; double lo; };
  const Case cases[] = {
      {{0xC2, 0x1D, 0xB0, 0x95, 0x00}, 7600, 2, 64, 950e6},        // divider first
      {{0xC2, 0xAF, 0x00, 0x28, 0xE0}, 76000, 1, 320, 950e6},      // control first
      {{0xC2, 0xCD, 0x40}, 0xA8E0, 1, 80, 0},                       // control alone: bit 15 joins the old divider
      {{0xC2, 0x1C, 0x40}, 40000, 1, 80, 2000e6},                   // divider alone
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(send(c.msg));
    EXPECT_EQ(chip.last_message(), c.msg);
    EXPECT_EQ(chip.divider(), c.n);
    EXPECT_EQ(chip.prescaler(), c.psc);
    EXPECT_EQ(chip.ref_ratio(), c.ref);
    if (c.lo > 0) {
      EXPECT_DOUBLE_EQ(chip.lo_hz(), c.lo);
    }
  }
  EXPECT_EQ(chip.control2(), 0x40);  // the byte after a control 1
  EXPECT_EQ(chip.charge_pump(), 1);
}

TEST_F(Synth, Sp5055HasAFixedStep) {
  build(Chip::Sp5055);
  auto& chip = dynamic_cast<sim::Sp5055Model&>(synth());
  ASSERT_TRUE(send({0xC2, 0xCE, 0x05, 0x43, 0x30}));
  EXPECT_EQ(chip.divider(), 0x4330u);
  EXPECT_DOUBLE_EQ(chip.lo_hz(), 2150e6);
  EXPECT_EQ(chip.charge_pump(), 1);
  EXPECT_EQ(chip.port(), 0x05);
}

TEST_F(Synth, LockComesAFewMillisecondsAfterProgrammingInsideTheBand) {
  for (Chip c : {Chip::Sp5659, Chip::Sp5055}) {
    build(c);
    EXPECT_EQ(status(), 0x00);  // never programmed
    ASSERT_TRUE(send({0xC2, 0x1D, 0xB0, 0x95, 0x00}));  // 950 MHz on both
    const uint64_t programmed = synth().programmed_at_us();
    EXPECT_EQ(status(), 0x00);
    platform::advance_to(programmed + sim::SynthModel::kLockDelayUs);
    EXPECT_EQ(status(), 0x40);
    // Reprogramming restarts the loop.
    ASSERT_TRUE(send({0xC2, 0x1D, 0xB1}));
    EXPECT_EQ(status(), 0x00);
    platform::wait_ms(6);
    EXPECT_EQ(status(), 0x40);
  }
}

TEST_F(Synth, ASmallStepLocksSooner) {
  build(Chip::Sp5659);
  ASSERT_TRUE(send({0xC2, 0x1D, 0xB0, 0x95, 0x00}));  // 950 MHz, the first programming: 5 ms
  platform::wait_ms(6);
  struct Case { uint8_t high, low; uint64_t lock_us; const char* what; };
  // Each from where the one before left the oscillator; a status read
  // takes its own bus time, so the look before the lock is 200 us early.
  const Case cases[] = {
      {0x1D, 0xC0, 1000, "+2 MHz to 952"},
      {0x1E, 0x5F, 1000, "+19.875 MHz to 971.875"},
      {0x1E, 0xFF, 5000, "+20 MHz to 991.875"},
      {0x1E, 0x5F, 5000, "-20 MHz to 971.875"},
      {0x1E, 0x5E, 1000, "-0.125 MHz to 971.75"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(send({0xC2, c.high, c.low, 0x95, 0x00})) << c.what;
    const uint64_t programmed = synth().programmed_at_us();
    platform::advance_to(programmed + c.lock_us - 200);
    EXPECT_EQ(status(), 0x00) << c.what;
    platform::advance_to(programmed + c.lock_us);
    EXPECT_EQ(status(), 0x40) << c.what;
  }
}

TEST_F(Synth, NoLockOutsideTheBandOrWithTheFault) {
  build(Chip::Sp5659);
  struct Case { std::vector<uint8_t> msg; bool locks; };
  const Case cases[] = {
      {{0xC2, 0x1D, 0xAF, 0x95, 0x00}, false},  // 949.875 MHz
      {{0xC2, 0x43, 0x30, 0x95, 0x00}, true},   // 2150 MHz
      {{0xC2, 0x43, 0x31, 0x95, 0x00}, false},  // 2150.125 MHz
      {{0xC2, 0x1D, 0xB0, 0x98, 0x00}, false},  // reference code 8 selects no ratio
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(send(c.msg));
    platform::wait_ms(50);
    EXPECT_EQ(status(), c.locks ? 0x40 : 0x00) << synth().lo_hz();
  }
  sim_cmd("lock off");
  ASSERT_TRUE(send({0xC2, 0x2E, 0xE0, 0x95, 0x00}));
  platform::wait_ms(50);
  EXPECT_EQ(status(), 0x00);
  EXPECT_DOUBLE_EQ(synth().lo_hz(), 1500e6);
  sim_cmd("lock on");
  EXPECT_EQ(status(), 0x40);
}

TEST_F(Synth, AbsentChipAcknowledgesNothing) {
  build(Chip::Sp5659);
  sim_cmd("tuner off");
  EXPECT_FALSE(send({0xC2, 0x1D, 0xB0, 0x95, 0x00}));
  EXPECT_EQ(status(), 0xEE);
  EXPECT_EQ(synth().messages(), 0);
  EXPECT_EQ(synth().lo_hz(), 0.0);
  sim_cmd("tuner on");
  EXPECT_TRUE(send({0xC2, 0x1D, 0xB0, 0x95, 0x00}));
  EXPECT_EQ(synth().messages(), 1);
  EXPECT_FALSE(send({0xC4, 0x1D}));  // another address
}

}  // namespace
