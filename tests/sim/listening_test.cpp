// The bus keeps its shortcuts honest: the monitor works only while someone
// reads the trace and then starts clean, and the repeater is asked again
// whenever something may have switched it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"
#include "platform/runtime/clock.h"
#include "platform/files/trace.h"
#include "support/sim_bench.h"
#include "wire.h"

namespace {

std::vector<std::string>& heard() {
  static std::vector<std::string> lines;
  return lines;
}
void listen(uint64_t, const std::string& text) { heard().push_back(text); }

TEST(Listening, MonitorJoiningMidTransferBeginsAtTheNextStart) {
  SimBench bench;
  platform::set_trace_listener(nullptr);
  Wire w;
  // Half a transfer nobody hears: START, the address and two bits.
  w.start();
  ASSERT_TRUE(w.write(0xD0));
  w.sda(true);
  w.scl(true);
  w.scl(false);
  w.scl(true);
  w.scl(false);
  heard().clear();
  platform::set_trace_listener(&listen);
  w.stop();  // ends the unheard transfer: no line for it
  ASSERT_TRUE(w.write_regs(0xD0, 0x01, {0x17}));
  platform::set_trace_listener(nullptr);
  EXPECT_EQ(heard(), (std::vector<std::string>{"S d0+ 01+ 17+ P"}));
}

TEST(Listening, NobodyListeningWritesNothingAndTheBusStillWorks) {
  SimBench bench;
  platform::set_trace_listener(nullptr);
  heard().clear();
  Wire w;
  ASSERT_TRUE(w.write_regs(0xD0, 0x01, {0x2A}));
  EXPECT_EQ(bench.module().demod_regs()[0x01], 0x2A);
  EXPECT_TRUE(bench.trace().empty());
  EXPECT_TRUE(heard().empty());
}

struct RepeaterCase {
  const char* what;
  void (*switch_off)(SimBench&, Wire&);
};

TEST(Listening, RepeaterIsAskedAgainAfterEveryWayItCanSwitch) {
  const RepeaterCase cases[] = {
      {"I2CRPT written over the bus", [](SimBench&, Wire& w) { ASSERT_TRUE(w.write_regs(0xD0, 0x05, {0x00})); }},
      {"a reset pulse", [](SimBench&, Wire& w) { w.rst(true); w.rst(false); }},
      {"the demodulator gone", [](SimBench& b, Wire&) { ASSERT_TRUE(b.module().command("demod off", nullptr)); }},
      {"I2CRPT set by the chip", [](SimBench& b, Wire&) { b.module().set_demod_reg(0x05, 0x00); }},
  };
  for (const auto& c : cases) {
    SimBench bench({}, std::make_unique<RecordingTuner>());
    Wire w;
    bench.module().set_demod_reg(0x05, 0x80);
    EXPECT_TRUE(bench.module().repeater_on()) << c.what;
    EXPECT_TRUE(w.probe(0xC2)) << c.what;
    c.switch_off(bench, w);
    platform::wait_ms(2);  // past the demodulator's wake-up after a reset
    EXPECT_FALSE(bench.module().repeater_on()) << c.what;
    EXPECT_FALSE(w.probe(0xC2)) << c.what;
  }
}

}  // namespace
