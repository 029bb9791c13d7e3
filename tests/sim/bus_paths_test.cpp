// The bus takes a quick path for a port write that moves one wire of a bus at
// rest, but only while nobody records the lines (no trace, no dump) and no
// fault is set. Two modules driven write for write, one dumping its wires so
// that every write takes the full pass, must never tell apart: not in a
// status byte, not in a register, not in the synthesizer.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/runtime/clock.h"
#include "platform/files/trace.h"
#include "sim/module.h"
#include "sim/synth.h"
#include "wire.h"

namespace {

constexpr unsigned kBase = 0x378, kData = kBase, kStatus = kBase + 1, kControl = kBase + 2;

std::unique_ptr<sim::Module> make_module(bool tuner_through) {
  sim::ModuleOptions o;
  o.tuner_through = tuner_through;
  return std::make_unique<sim::Module>(o, sim::make_sp5659(),
                                       sim::make_signal(sim::default_transponders(), 5));
}

// A master on two modules at once. The port bits that are no bus line carry
// noise, as a port's other outputs would.
class Twins : public BitBang<Twins> {
 public:
  Twins(bool tuner_through, uint32_t seed)
      : quick_(make_module(tuner_through)), full_(make_module(tuner_through)), rng_(seed) {
    dump_ = std::tmpfile();
    full_->set_vcd(dump_);
  }
  ~Twins() {
    if (dump_) std::fclose(dump_);
  }
  Twins(const Twins&) = delete;
  Twins& operator=(const Twins&) = delete;

  bool ok() const { return dump_ != nullptr; }
  std::mt19937& rng() { return rng_; }
  int writes() const { return writes_; }
  int synth_messages() const { return static_cast<const sim::SynthModel*>(quick_->tuner())->messages(); }
  int synth_reads() const { return static_cast<const sim::SynthModel*>(quick_->tuner())->status_reads(); }

  void scl(bool high) { control(high ? 0x08 : 0, 0x08); }
  void sda(bool high) { data(high ? 0 : 0x80, 0x80); }
  void rst(bool level) { control(level ? 0x01 : 0, 0x01); }
  // Any value on either register: a write that may move several wires.
  void raw(bool on_control, uint8_t value) {
    if (on_control && rng_() % 8) value = static_cast<uint8_t>((value & ~0x01) | (control_ & 0x01));  // mostly no reset
    (on_control ? control_ : data_) = value;
    out(on_control ? kControl : kData, value);
  }
  bool sda_in() { return (status() & 0x80) != 0; }
  void wait_us(uint64_t us) { platform::advance_to(platform::now_us() + us); }

  // Both modules the same, a `sim` line given to both.
  void command(const std::string& what) {
    std::string e1, e2;
    EXPECT_EQ(quick_->command(what, &e1), full_->command(what, &e2)) << what;
    compare(what);
  }

  void compare(const std::string& after) {
    SCOPED_TRACE("after write " + std::to_string(writes_) + ", " + after);
    EXPECT_EQ(quick_->in(kStatus), full_->in(kStatus));
    EXPECT_EQ(quick_->lines(), full_->lines());
    EXPECT_EQ(quick_->reset_line(), full_->reset_line());
    EXPECT_EQ(quick_->repeater_on(), full_->repeater_on());
    EXPECT_EQ(quick_->demod_regs(), full_->demod_regs());
    const auto* a = static_cast<const sim::SynthModel*>(quick_->tuner());
    const auto* b = static_cast<const sim::SynthModel*>(full_->tuner());
    EXPECT_EQ(a->divider(), b->divider());
    EXPECT_EQ(a->messages(), b->messages());
    EXPECT_EQ(a->last_message(), b->last_message());
    EXPECT_EQ(a->status_reads(), b->status_reads());
  }

 private:
  void control(uint8_t value, uint8_t mask) {
    control_ = static_cast<uint8_t>(((control_ & ~mask) | value) ^ (noise() & 0xF6 & ~mask));
    out(kControl, control_);
  }
  void data(uint8_t value, uint8_t mask) {
    data_ = static_cast<uint8_t>(((data_ & ~mask) | value) ^ (noise() & 0x7F & ~mask));
    out(kData, data_);
  }
  // Now and then a flip of the other bits.
  uint8_t noise() { return rng_() % 4 == 0 ? static_cast<uint8_t>(rng_()) : 0; }
  void out(unsigned addr, uint8_t value) {
    quick_->out(addr, value);
    full_->out(addr, value);
    ++writes_;
    const uint8_t a = quick_->in(kStatus), b = full_->in(kStatus);
    if (a != b) {
      ADD_FAILURE() << "write " << writes_ << " (0x" << std::hex << addr << " <- 0x" << int{value}
                    << "): status 0x" << int{a} << " on the quick path, 0x" << int{b} << " on the full one";
    }
    platform::bus_delay(50);  // 5 us, a bus clock phase
  }
  uint8_t status() {
    const uint8_t a = quick_->in(kStatus);
    EXPECT_EQ(a, full_->in(kStatus));
    return a;
  }

  std::unique_ptr<sim::Module> quick_, full_;
  std::FILE* dump_ = nullptr;
  std::mt19937 rng_;
  uint8_t data_ = 0, control_ = 0;
  int writes_ = 0;
};

// Whole transfers the way the tool makes them, mixed with what a faulty or
// interrupted master does: broken-off bytes, STOPs and STARTs anywhere,
// several wires in one write, resets, faults and the demodulator or the
// synthesizer going away.
void one_step(Twins& t, int kind) {
  auto& rng = t.rng();
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  switch (kind) {
    case 0:
    case 1: {  // register write, the repeater bit often among them
      t.start();
      t.write(0xD0);
      const bool repeater = pick(2) == 0;
      t.write(repeater ? 0x05 : static_cast<uint8_t>(pick(0x40)));
      if (repeater) t.write(pick(2) ? 0x80 : 0x00);
      for (int n = pick(4); n > 0; --n) t.write(static_cast<uint8_t>(rng()));
      t.stop();
      break;
    }
    case 2:
    case 3:
    case 4: {  // register read from a sub-address, as the monitor does
      t.start();
      t.write(0xD0);
      t.write(static_cast<uint8_t>(pick(2) ? 0x1B : pick(0x40)));
      t.start();
      t.write(0xD1);
      for (int n = pick(6); n > 0; --n) t.read(true);
      t.read(false);
      t.stop();
      break;
    }
    case 5:
    case 6: {  // synthesizer programming or status, mostly with the repeater switched on first
      if (pick(4)) {
        t.start();
        t.write(0xD0);
        t.write(0x05);
        t.write(0x80);
        t.stop();
      }
      t.start();
      if (pick(2)) {
        t.write(0xC2);
        t.write(static_cast<uint8_t>(0x20 + pick(0x20)));
        t.write(static_cast<uint8_t>(rng()));
        t.write(0x8E);
        t.write(0x00);
      } else {
        t.write(0xC3);
        t.read(false);
      }
      t.stop();
      break;
    }
    case 7:  // nobody's address
      t.start();
      t.write(static_cast<uint8_t>(0xA0 | pick(0x10)));
      t.write(0x12);
      t.stop();
      break;
    case 8:  // a byte broken off by a STOP or a START
      t.start();
      t.write(0xD0, 1 + pick(7));
      if (pick(2))
        t.stop();
      else
        t.start();
      break;
    case 9:  // a read left without the master's last acknowledge
      t.start();
      t.write(0xD1);
      t.read(true);
      t.scl(true);
      t.scl(false);
      break;
    case 10:
      t.wait_us(static_cast<uint64_t>(pick(3000)));
      break;
    case 11:
      t.raw(pick(2) == 0, static_cast<uint8_t>(rng()));
      break;
    case 12:
      t.sda(pick(2) == 0);
      break;
    case 13:
      t.scl(pick(2) == 0);
      break;
    case 14: {  // a fault or a chip gone for the length of one more step
      static const char* const changes[][2] = {{"bus sda-low", "bus ok"}, {"bus scl-low", "bus ok"},
                                               {"bus open", "bus ok"},    {"demod off", "demod on"},
                                               {"tuner off", "tuner on"}, {"carrier off", "carrier on"}};
      const auto& change = changes[pick(static_cast<int>(std::size(changes)))];
      t.command(change[0]);
      one_step(t, pick(14));
      t.command(change[1]);
      break;
    }
    default:  // a reset pulse, then the chip's wake-up
      t.rst(true);
      t.rst(false);
      t.wait_us(1000);
      break;
  }
}

void exercise(Twins& t, int steps) {
  auto& rng = t.rng();
  for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
    one_step(t, static_cast<int>(rng() % 16));
    t.compare("step " + std::to_string(step));
  }
}

TEST(BusPaths, QuickAndFullPassesAgreeWriteForWrite) {
  ASSERT_FALSE(platform::tracing()) << "a trace listener would keep both modules on the full pass";
  for (const bool through : {true, false}) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(through ? "synthesizer behind the repeater" : "synthesizer on the main bus") +
                   ", seed " + std::to_string(seed));
      platform::reset_clock(platform::ClockKind::Virtual);
      Twins t(through, seed);
      ASSERT_TRUE(t.ok());
      exercise(t, 3000);
      // Whole transfers got through, to the synthesizer as well.
      EXPECT_GT(t.writes(), 100000);
      EXPECT_GT(t.synth_messages(), 100);
      EXPECT_GT(t.synth_reads(), 100);
    }
  }
}

}  // namespace
