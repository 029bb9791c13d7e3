/*
 * Checks which of four global error flags demod_no_ack and er_proc set or clear for a given code.
 * Each table row loads the globals, calls one handler and compares all four afterwards, so a
 * change to a flag the handler should leave alone also fails. A second test chains calls, because
 * both handlers write iic_error and one can undo what the other set.
 */
#include <gtest/gtest.h>

#include "globals/settings.h"
#include "i2c/errors.h"

namespace {

struct Flags {
  int link, iic, tu, unlock;
  bool operator==(const Flags&) const = default;
};

Flags flags() { return {link_no_ack, iic_error, tu_no_ack, unlock_error}; }
void set_flags(Flags f) {
  link_no_ack = f.link;
  iic_error = f.iic;
  tu_no_ack = f.tu;
  unlock_error = f.unlock;
}

struct HandlerCase {
  const char* name;
  Flags before;
  void (*handler)(int);
  int code;
  Flags after;
};

void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

class ErrorHandlers : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(ErrorHandlers, SetAndClearOnlyTheirFlags) {
  const auto& c = GetParam();
  set_flags(c.before);
  c.handler(c.code);
  EXPECT_EQ(flags(), c.after);
}

constexpr Flags kNone{0, 0, 0, 0};
constexpr Flags kAll{1, 1, 1, 1};

// Rows that start from kAll reveal clearing and rows that start from kNone reveal setting. Code 0
// clears a different set in each handler: demod_no_ack leaves tu and unlock, er_proc leaves link.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorHandlers,
    ::testing::Values(
        HandlerCase{"demod0", kAll, demod_no_ack, 0, {0, 0, 1, 1}},
        HandlerCase{"demod1", kNone, demod_no_ack, 1, {1, 0, 0, 0}},
        HandlerCase{"demod2", kNone, demod_no_ack, 2, {0, 1, 0, 0}},
        HandlerCase{"demod5", kNone, demod_no_ack, 5, kNone},
        HandlerCase{"demod5all", kAll, demod_no_ack, 5, kAll},
        HandlerCase{"er0", kAll, er_proc, 0, {1, 0, 0, 0}},
        HandlerCase{"er1", kNone, er_proc, 1, {0, 0, 1, 0}},
        HandlerCase{"er2", kNone, er_proc, 2, {0, 1, 0, 0}},
        HandlerCase{"er5", kNone, er_proc, 5, {0, 0, 0, 1}},
        HandlerCase{"er3", kAll, er_proc, 3, kAll},
        HandlerCase{"er4", kNone, er_proc, 4, kNone},
        HandlerCase{"erMinus1", kNone, er_proc, -1, kNone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorHandlers, SequencesFromTheFlagRules) {
  set_flags(kNone);
  demod_no_ack(1);
  demod_no_ack(0);
  EXPECT_EQ(link_no_ack, 0);

  set_flags(kNone);
  er_proc(5);
  demod_no_ack(0);
  EXPECT_EQ(unlock_error, 1);
  EXPECT_EQ(iic_error, 0);

  // iic_error is shared, so a demodulator success wipes the bus error that er_proc recorded.
  set_flags(kNone);
  er_proc(2);
  demod_no_ack(0);
  EXPECT_EQ(iic_error, 0);
}

}  // namespace
