// The instrument's command set as one table: each row a header pattern (as a
// manual writes it, "SYSTem:ERRor[:NEXT]": capitals the short form, brackets
// an optional level), whether it is the query or the setting, the parameters
// it takes with their kinds and ranges, when it may run, and what it does.
// The table checks the parameters before a row's handler sees them, so
// every row refuses a wrong count, a wrong kind or a value out of range the
// same way. instrument/server.* carries the lines of each client here.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instrument/scpi.h"
#include "measurement/summary.h"

namespace instrument {

// What the commands tell of the run and may ask of it.
struct Bench {
  std::string port_name;  // for *IDN?
  std::string version;
  // The simulated module's changes (SIM); empty on a real port.
  std::function<bool(const std::string& what, std::string* why)> sim;
  // Whether a command at rest may begin on the bus now (the clients' share
  // of the bus time is not spent); empty: always.
  std::function<bool()> bus_free;
  // The simulated carrier's Es/N0 now, which MEAS:THR? puts back; empty on a real port.
  std::function<double()> sim_esn0;
  // The simulated carrier's level now (dBm), which MEAS:LEV? puts back; empty on a real port.
  std::function<double()> sim_level;
};

enum class Outcome { Done, Wait };

inline constexpr std::size_t kErrorQueueDepth = 16;

// When a row may run. Now: at once. Identity: once the start-up has read the
// chip's identity. Bus: between monitoring passes. Setting: between passes,
// past the start-up, and only while the front panel is free (-221).
// Settled: once a monitoring pass that began after the last setting (of any
// client) has ended, so that it answers from after the change; at once while
// a device fails (the passes wait for its recovery). Complete: settled and
// past the start-up (the operation every run begins with).
enum class Access { Now, Identity, Bus, Setting, Settled, Complete };

struct SummaryJob {
  measurement::Summary summary;
  bool locked = false;
  uint64_t start_us = 0, end_us = 0;
};

// One client's side of the instrument: its error queue, the answers of the
// line being carried out, and a READ:SUMM? under way.
// The standard event status register's bits (*ESR?).
enum EventBit : uint8_t {
  kOperationComplete = 1 << 0,
  kQueryError = 1 << 2,
  kDeviceError = 1 << 3,
  kExecutionErrorBit = 1 << 4,
  kCommandErrorBit = 1 << 5,
};
// The status byte's bits (*STB?).
enum StatusBit : uint8_t {
  kErrorQueueBit = 1 << 2,    // the error queue holds something
  kQuestionableBit = 1 << 3,  // an enabled questionable event
  kMessageBit = 1 << 4,       // MAV: an answer not yet read
  kEventBit = 1 << 5,         // ESB: an enabled standard event
  kSummaryBit = 1 << 6,       // MSS: an enabled bit of the others
};
// The questionable status register's bits (STAT:QUES...): each condition
// holds while it lasts; the event register latches its rises.
enum QuestionableBit : uint16_t {
  kFrameLockLost = 1 << 9,
  kCarrierLost = 1 << 10,
  kDeviceFailure = 1 << 11,  // the demodulator, the tuner or the bus does not answer
  kMarginLow = 1 << 12,      // the link margin is known and under STAT:QUES:MARG:THR
};
// The margin threshold of kMarginLow (STAT:QUES:MARG:THR), dB; the bench's
// one for every client. 0 at the start: under the QEF point itself.
double margin_threshold_db();

// One client's side of the instrument: its error queue, the answers of the
// line being carried out, a READ:SUMM? under way, and its status registers.
struct Session {
  const Bench* bench = nullptr;
  std::deque<std::pair<int, std::string>> errors;  // oldest first, kErrorQueueDepth at most
  std::string answers;                             // of the line, ";" between them
  std::optional<SummaryJob> job;
  std::size_t unread = 0;  // bytes of earlier answers the client has not taken yet
  uint8_t event_status = 0, event_enable = 0, service_enable = 0;
  uint16_t questionable_event = 0, questionable_enable = 0;
  uint64_t wake_us = UINT64_MAX;  // a waiting command's deadline: look again then
  uint64_t waiting_since_us = 0;  // when that command began to wait (0: none waits)

  void answer(const std::string& text);
  // Queues the error and sets its class's bit in the event status register.
  void error(int code, const std::string& detail = "");
  uint8_t status_byte() const;
  // A pass's questionable condition: the bits that rose since the last are latched.
  void questionable(uint16_t rose) { questionable_event |= rose; }
};

// The questionable condition now: the last pass's lock flags and the
// devices' error flags.
uint16_t questionable_condition();

enum class Kind {
  Number,   // a number with an optional unit, in the base unit
  Integer,  // decimal, 0x.. or #H..
  String,   // quoted
  Choice,   // one word of `choices`, in its short or long form (number: its index)
};

struct Param {
  Kind kind;
  const char* expected;  // -102's detail when the text is not of its kind
  const char* range = nullptr;  // -222's detail when out of range; null: no range
  double lo = 0, hi = 0;        // the range, in the base unit
  // Number: the units taken, the factor of a plain number and the size from
  // which a plain number is in the base unit (parse_number).
  const std::vector<Unit>* units = nullptr;
  double plain_factor = 1, base_above = 1e300;
  // A further check of a value in range (a register that may be written).
  bool (*accept)(double) = nullptr;
  bool (*accept_text)(const std::string&) = nullptr;  // String: a text it takes
  // Choice: the words, as headers are written ("RETune|RESet"); one it does
  // not name is out of range.
  const char* choices = nullptr;
};

struct Value {
  double number = 0;  // Number and Integer
  std::string text;   // String: unquoted
};
using Args = std::vector<Value>;

using Handler = std::function<Outcome(Session&, const Args&)>;

struct Command {
  const char* pattern;
  bool query;
  std::vector<Param> params;
  // The parameter counts taken; empty: exactly params.size().
  std::vector<std::size_t> counts;
  Access access;
  Handler run;
  // Changes what the module receives, as a Setting does, without being one.
  bool changes_module = false;
  // A further check of the values together, after each one's own: null when
  // they hold, else -222's detail.
  const char* (*check)(const Args&) = nullptr;
};

const std::vector<Command>& command_table();

// The row a header (upper case, as parse_command leaves it) names in that
// form, or null.
const Command* find_command(std::string_view header, bool query);

// Whether header names pattern, each bracketed level of the pattern present
// or left out.
bool pattern_matches(std::string_view header, std::string_view pattern);

// The row's parameters checked and converted into *args; false with the
// error pushed: -108 for more than it takes, -102 for a count it does not
// take or a value not of its kind, -222 for a value out of range.
bool take_params(const Command& row, const Parsed& p, Session& s, Args* args);

// What the settled rows wait for: a setting taken (it restarts the wait) and
// each monitoring pass's reading.
void setting_taken();
void pass_ended(const measurement::Reading& r);

// How long a settled answer may wait: for a pass, or for an average's
// window to fill with passes after the setting; never under
// settle_floor_s().
uint64_t settle_timeout_us(int passes);
// Ten seconds, unless the test setting DMT_TEST_SETTLE_FLOOR_S (seconds,
// above 0 and at most 10) gives a shorter floor, so that a suite that checks
// the timeout does not sit through ten seconds of it. Never for a real bench.
inline constexpr double kSettleFloorS = 10.0;
double settle_floor_s();

// Carries out one command of a line: parsed, found, checked, gated, run.
Outcome execute(Session& s, const std::string& text);

}  // namespace instrument
