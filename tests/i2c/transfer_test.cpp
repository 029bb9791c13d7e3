// The bus seam: transfers on the line driver (checked against what the
// simulated module's passive monitor saw on the wires) and on a kernel-style
// adapter (a fake one that records the messages and answers as told).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "globals/settings.h"
#include "i2c/errors.h"
#include "i2c/iic.h"
#include "i2c/lpt.h"
#include "i2c/transfer.h"
#include "platform/ports/i2c_adapter.h"
#include "support/sim_bench.h"
#include "tuner/tuning.h"

namespace {

using platform::I2cStatus;
constexpr uint16_t kRd = platform::kI2cRead;

// --- the line driver ----------------------------------------------------

struct LineCase {
  const char* what;
  std::vector<std::pair<uint8_t, uint16_t>> msgs;  // 7-bit address, flags
  std::vector<std::vector<uint8_t>> bytes;         // what each message writes (or its read length)
  int code;
  const char* wire;  // the monitor's line
};

// The seam writes its own trace line on ports without a monitor; on the sim
// both are written, and they must say the same.
TEST(LineTransfers, TheSeamsTraceLineIsWhatTheWiresCarried) {
  const LineCase cases[] = {
      {"register write", {{0x68, 0}}, {{0x1f, 0x54, 0x62}}, 0, "S d0+ 1f+ 54+ 62+ P"},
      {"write then read, repeated START", {{0x68, 0}, {0x68, kRd}}, {{0x00}, {0, 0}}, 0, "S d0+ 00+ Sr d1+ a1+ 00- P"},
      {"probe of an absent address", {{0x6a, 0}}, {{}}, 1, "S d4- P"},
      {"refusals ignored", {{0x61, platform::kI2cIgnoreNak}}, {{0x2e, 0xe0}}, 0, "S c2- 2e- e0- P"},
      {"status read, acknowledge unchecked", {{0x61, kRd | platform::kI2cAckUnchecked}}, {{0}}, 0, "S c3+ ff- P"},
      {"refused read address", {{0x6a, kRd}}, {{0}}, 1, "S d5- P"},
  };
  SimBench bench;  // the demodulator only
  port_ini();
  delay_const = 0;
  for (const auto& c : cases) {
    bench.clear_trace();
    platform::set_transfer_trace(true);
    std::vector<std::vector<uint8_t>> bufs = c.bytes;
    std::vector<I2cMsg> msgs;
    for (std::size_t i = 0; i < c.msgs.size(); ++i)
      msgs.push_back(I2cMsg{c.msgs[i].first, c.msgs[i].second, static_cast<uint16_t>(bufs[i].size()), bufs[i].data()});
    EXPECT_EQ(i2c_transfer(msgs.data(), static_cast<int>(msgs.size())), c.code) << c.what;
    platform::set_transfer_trace(false);
    // The seam's line comes first (it is written before the STOP), then the monitor's.
    EXPECT_EQ(bench.trace_text(), (std::vector<std::string>{c.wire, c.wire})) << c.what;
  }
}

TEST(LineTransfers, ABusThatDoesNotStartStopsTheTransferUnlessTheStartIsUnchecked) {
  SimBench bench;
  port_ini();
  delay_const = 0;
  bench.module().command("bus sda-low", nullptr);
  uint8_t b = 0x77;
  I2cMsg checked{0x68, kRd, 1, &b};
  EXPECT_EQ(i2c_transfer(&checked, 1), 2);
  EXPECT_EQ(b, 0x77) << "nothing read";
  // Goes on to the address; the line held low reads as its acknowledge and
  // as the byte.
  I2cMsg unchecked{0x68, kRd | platform::kI2cStartUnchecked, 1, &b};
  EXPECT_EQ(i2c_transfer(&unchecked, 1), 0);
  EXPECT_EQ(b, 0x00);
}

// --- an adapter ------------------------------------------------------------

struct Sent {
  uint8_t addr;
  uint16_t flags;
  std::vector<uint8_t> bytes;  // written bytes, or as many zeros as were to be read
  bool operator==(const Sent&) const = default;
};

class FakeAdapter final : public platform::I2cAdapter {
 public:
  I2cStatus answer = I2cStatus::Ok;
  uint8_t fill = 0x5a;  // what reads give
  std::vector<std::vector<Sent>> transfers;

  bool refuses_combined = false;  // more than one message: EOPNOTSUPP
  bool refuses_empty = false;     // a message without bytes: EOPNOTSUPP
  int refused = 0;

  I2cStatus transfer(I2cMsg* msgs, int count) override {
    bool refuse = refuses_combined && count > 1;
    for (int i = 0; i < count; ++i) refuse = refuse || (refuses_empty && msgs[i].len == 0);
    if (refuse) {
      ++refused;
      return I2cStatus::Refused;
    }
    std::vector<Sent> t;
    for (int i = 0; i < count; ++i) {
      const bool read = msgs[i].flags & kRd;
      t.push_back({msgs[i].addr, msgs[i].flags,
                   read ? std::vector<uint8_t>(msgs[i].len, 0) : std::vector<uint8_t>(msgs[i].buf, msgs[i].buf + msgs[i].len)});
      if (read && answer == I2cStatus::Ok)
        for (int k = 0; k < msgs[i].len; ++k) msgs[i].buf[k] = static_cast<uint8_t>(fill + k);
    }
    transfers.push_back(t);
    return answer;
  }
  const std::string& name() const override { return name_; }

 private:
  std::string name_ = "i2c-7: fake";
};

struct OnAdapter : ::testing::Test {
  FakeAdapter* adapter = nullptr;
  std::vector<std::string> trace;
  static OnAdapter* self;

  void SetUp() override {
    platform::reset_clock(platform::ClockKind::Virtual);
    auto a = std::make_unique<FakeAdapter>();
    adapter = a.get();
    platform::set_i2c_adapter(std::move(a));
    self = this;
    platform::set_trace_listener([](uint64_t, const std::string& text) { self->trace.push_back(text); });
    platform::set_transfer_trace(true);
    link_no_ack = iic_error = tu_no_ack = 0;
  }
  void TearDown() override {
    platform::set_transfer_trace(false);
    platform::set_trace_listener(nullptr);
    platform::set_i2c_adapter(nullptr);
  }
};
OnAdapter* OnAdapter::self = nullptr;

TEST_F(OnAdapter, ARegisterReadIsOneTransferOfTheSubAddressAndTheRead) {
  std::array<unsigned char, 0x40> regs{};
  regs[0x1f] = 0x54;
  regs[0x20] = 0x62;
  EXPECT_EQ(wr_stv(regs.data(), 0x1f, 2, 0xD0, demod_no_ack), 0);
  EXPECT_EQ(rd_stv(regs.data(), 0x00, 3, 0xD0, demod_no_ack), 0);
  EXPECT_EQ(slv_ack_chk(0xC2), 0);
  const std::vector<std::vector<Sent>> want{
      {{0x68, 0, {0x1f, 0x54, 0x62}}},
      {{0x68, 0, {0x00}}, {0x68, kRd, {0, 0, 0}}},
      {{0x61, platform::kI2cStartUnchecked, {}}},
  };
  EXPECT_EQ(adapter->transfers, want);
  EXPECT_EQ(regs[0], 0x5a);
  EXPECT_EQ(regs[2], 0x5c);
  EXPECT_EQ(regs[3], 0x00) << "nothing lands past the bytes read";
  EXPECT_EQ(trace, (std::vector<std::string>{"S d0+ 1f+ 54+ 62+ P", "S d0+ 00+ Sr d1+ 5a+ 5b+ 5c- P", "S c2+ P"}));
}

// A shape the adapter refuses goes in one it takes, found once and kept:
// the read as the sub-address write then the read, the probe as a one-byte
// read. The trace shows what went; nothing is said.
TEST_F(OnAdapter, ARefusedShapeGoesAnotherWayFromThenOn) {
  adapter->refuses_combined = true;
  adapter->refuses_empty = true;
  std::array<unsigned char, 0x40> regs{};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(rd_stv(regs.data(), 0x00, 2, 0xD0, demod_no_ack), 0);
    EXPECT_EQ(slv_ack_chk(0xD0), 0);
  }
  EXPECT_EQ(adapter->refused, 2) << "each shape refused once, then not tried again";
  EXPECT_TRUE(adapter->split_transfers);
  EXPECT_TRUE(adapter->read_probes);
  EXPECT_EQ(regs[1], 0x5b);
  const std::vector<std::string> round{"S d0+ 00+ P", "S d1+ 5a+ 5b- P", "S d1+ 5a- P"};
  std::vector<std::string> want = round;
  want.insert(want.end(), round.begin(), round.end());
  EXPECT_EQ(trace, want);
  EXPECT_EQ(iic_error, 0);
}

// An adapter that refuses a transfer in every shape: the bus does not work
// for it (status 2), said once on stderr with the adapter's name.
TEST_F(OnAdapter, ATransferRefusedInEveryShapeIsABusFaultNamedOnce) {
  adapter->refuses_combined = true;
  adapter->refuses_empty = true;
  adapter->answer = I2cStatus::Refused;
  testing::internal::CaptureStderr();
  uint8_t b[2] = {0, 0};
  I2cMsg msgs[] = {{0x68, 0, 2, b}};
  EXPECT_EQ(i2c_transfer(msgs, 1), 2);
  EXPECT_EQ(i2c_transfer(msgs, 1), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "dmt31k: i2c-7: fake: the adapter refuses a transfer of 1 message (2 bytes first) in every shape\n");
  EXPECT_TRUE(trace.empty()) << "nothing went onto the bus";
}

TEST_F(OnAdapter, ACombinedTransferIsTracedOnOneLineWithRepeatedStart) {
  uint8_t sub = 0x00, id = 0;
  I2cMsg msgs[] = {{0x68, 0, 1, &sub}, {0x68, kRd, 1, &id}};
  EXPECT_EQ(i2c_transfer(msgs, 2), 0);
  EXPECT_EQ(trace, (std::vector<std::string>{"S d0+ 00+ Sr d1+ 5a- P"}));
}

// What each answer of the adapter becomes: the code the callers see, the
// error flags the handlers set, and the trace.
TEST_F(OnAdapter, EachAnswerSetsTheFlagsItShould) {
  const struct {
    I2cStatus answer;
    int code;
    int link_no_ack, iic_error;
    std::vector<std::string> trace;
  } cases[] = {
      {I2cStatus::Ok, 0, 0, 0, {"S d0+ 01+ 00+ P"}},
      {I2cStatus::Nak, 1, 1, 0, {"S d0- P"}},  // refused from its first byte: which byte, an adapter cannot tell
      {I2cStatus::BusFault, 1, 0, 1, {}},
      {I2cStatus::Absent, 1, 0, 1, {}},
  };
  for (const auto& c : cases) {
    link_no_ack = iic_error = 0;
    trace.clear();
    adapter->answer = c.answer;
    std::array<unsigned char, 0x40> regs{};
    EXPECT_EQ(wr_stv(regs.data(), 0x01, 1, 0xD0, demod_no_ack), c.code);
    EXPECT_EQ(link_no_ack, c.link_no_ack) << static_cast<int>(c.answer);
    EXPECT_EQ(iic_error, c.iic_error) << static_cast<int>(c.answer);
    EXPECT_EQ(trace, c.trace) << static_cast<int>(c.answer);
  }
}

// The line driver's quirks on an adapter: what the lines would have given.
TEST_F(OnAdapter, RefusalsTheLineDriverWouldPassOverAreResultsAsOnTheLines) {
  adapter->answer = I2cStatus::Nak;
  const uint8_t msg[] = {0xC2, 0x2e, 0xe0, 0x95, 0x00};
  EXPECT_EQ(tuning::send_ignoring_acks(msg, 5), 0) << "a write that goes on after a refused byte";
  EXPECT_EQ(tuning::send_checked(msg, 5), 1);
  EXPECT_EQ(tuning::read_status(0xC2), 0xFF) << "a status read of a silent chip reads the released bus";
  adapter->answer = I2cStatus::BusFault;
  EXPECT_EQ(tuning::send_ignoring_acks(msg, 5), 2);
  EXPECT_EQ(tuning::read_status(0xC2), -1);
  ASSERT_EQ(adapter->transfers.size(), 5u);
  EXPECT_EQ(adapter->transfers[0], (std::vector<Sent>{{0x61, platform::kI2cIgnoreNak, {0x2e, 0xe0, 0x95, 0x00}}}));
  EXPECT_EQ(adapter->transfers[2], (std::vector<Sent>{{0x61, kRd | platform::kI2cAckUnchecked, {0}}}));
}

TEST_F(OnAdapter, TheBusCheckAsksWhetherATransferStillGoesThrough) {
  demod_adr = 0xD0;
  for (auto [answer, want] : {std::pair{I2cStatus::Ok, 0}, {I2cStatus::Nak, 0}, {I2cStatus::BusFault, 1},
                              {I2cStatus::Absent, 1}}) {
    adapter->answer = answer;
    EXPECT_EQ(interf_chk(), want) << static_cast<int>(answer);
  }
  ASSERT_FALSE(adapter->transfers.empty());
  EXPECT_EQ(adapter->transfers.back(), (std::vector<Sent>{{0x68, 0, {}}})) << "an address-only write to the demodulator";
}

}  // namespace
