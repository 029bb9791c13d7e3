// The command table in-process: which row a header names, and what the rows'
// parameter checks refuse before anything reaches the module. Only rows that
// need no bus run here; the refusals never get that far.
#include "instrument/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "globals/data_out.h"
#include "globals/reading.h"


namespace {

using instrument::Command;
using instrument::command_table;
using instrument::execute;
using instrument::find_command;
using instrument::Outcome;
using instrument::Session;

// The code of each error the session holds, oldest first.
std::vector<int> codes(const Session& s) {
  std::vector<int> out;
  for (const auto& e : s.errors) out.push_back(e.first);
  return out;
}

TEST(CommandTable, EveryHeaderNamesOneRowInEachForm) {
  // Each form of each row's pattern, in its short and its long spelling.
  for (const Command& row : command_table()) {
    std::string shorts, longs;
    for (const char* p = row.pattern; *p; ++p) {
      if (*p == '[' || *p == ']') continue;
      if (!std::islower(static_cast<unsigned char>(*p))) shorts += *p;
      longs += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    for (const std::string& h : {shorts, longs}) {
      int named = 0;
      for (const Command& other : command_table())
        if (other.query == row.query && instrument::pattern_matches(h, other.pattern)) ++named;
      EXPECT_EQ(named, 1) << h << (row.query ? "?" : "");
      EXPECT_EQ(find_command(h, row.query), &row) << h;
    }
  }
}

TEST(CommandTable, OptionalLevelsAndForms) {
  struct Case {
    const char* header;
    bool query;
    const char* pattern;  // null: no row
  };
  const Case cases[] = {
      {"SYST:ERR", true, "SYSTem:ERRor[:NEXT]"},       {"SYSTEM:ERROR:NEXT", true, "SYSTem:ERRor[:NEXT]"},
      {"SYST:ERR:NEX", true, nullptr},                 {"SYST:ERR", false, nullptr},
      {"FREQ", false, "FREQuency"},                    {"FREQ", true, "FREQuency"},
      {"FREQU", true, nullptr},                        {"*CLS", true, nullptr},
      {"REG:SHAD", true, "REGister:SHADow"},           {"REGISTER", false, "REGister"},
  };
  for (const Case& c : cases) {
    const Command* row = find_command(c.header, c.query);
    if (!c.pattern) {
      EXPECT_EQ(row, nullptr) << c.header;
    } else {
      ASSERT_NE(row, nullptr) << c.header;
      EXPECT_STREQ(row->pattern, c.pattern) << c.header;
      EXPECT_EQ(row->query, c.query) << c.header;
    }
  }
}

TEST(CommandTable, ParametersAreCheckedBeforeAnythingIsDone) {
  struct Case {
    const char* command;
    int code;
  };
  const Case cases[] = {
      // Past a 32-bit int: never truncated onto a register.
      {"REG 4294967308,0x33", -222}, {"REG 0x10000000C,0x33", -222}, {"REG? 4294967296", -222},
      {"REG 12,4294967297", -222},
      // The chip's own registers, as the register map gives their owner.
      {"REG 0x0A,0", -222}, {"REG 0x16,0", -222}, {"REG 0x17,0", -222}, {"REG 0x18,0", -222},
      {"REG 0x19,0", -222}, {"REG 0x1A,0", -222}, {"REG 0x1C,0", -222}, {"REG 0x1D,0", -222},
      {"REG 0x1E,0", -222}, {"REG 0x22,0", -222}, {"REG 0x23,0", -222}, {"REG 0,1", -222},
      {"REG 0x35,1", -222}, {"REG 1,256", -222}, {"REG 1,-1", -102},
      // A value that is not of its kind is a syntax error even beside one out of range.
      {"REG 0,xyz", -102}, {"REG 1", -102}, {"REG 1,2,3", -108},
      // Parameters a command does not take.
      {"*RST 1", -108}, {"FREQ? x", -108}, {"*OPC? \"\xc3\xa9\"", -108}, {"*CLS 0", -108}, {"FETC:SNR? 1", -108},
      {"FREQ", -102}, {"FREQ 949", -222}, {"FREQ 2150.1", -222}, {"FREQ 1500 PARSECS", -102},
      {"SRAT 60", -222}, {"SRAT 0.5", -222}, {"READ:SUMM? 86401", -222}, {"READ:SUMM?", -102},
      {"SWE? 1000,1100", -102}, {"SWE? 1000,1100,2,3", -108}, {"SCAN? a,b,c", -102},
      {"CONF:SAVE \"../x\"", -222}, {"CONF:LOAD \"toolongname\"", -222}, {"CONF:SAVE x", -102},
      {"SIM 'a", -102}, {"NOPE", -113}, {"FREQ::X", -102},
  };
  for (const Case& c : cases) {
    Session s;
    EXPECT_EQ(execute(s, c.command), Outcome::Done) << c.command;
    EXPECT_EQ(codes(s), std::vector<int>{c.code}) << c.command;
    EXPECT_EQ(s.answers, "") << c.command;
  }
}

TEST(CommandTable, ErrorQueueRows) {
  Session s;
  for (const char* c : {"NOPE", "*RST 1", "SYST:ERR?", "SYSTEM:ERROR:NEXT?", "syst:err?"}) execute(s, c);
  EXPECT_EQ(s.answers, R"(-113,"Undefined header;NOPE";-108,"Parameter not allowed;takes no parameters";0,"No error")");
  for (int i = 0; i < 20; ++i) execute(s, "NOPE");
  EXPECT_EQ(s.errors.size(), instrument::kErrorQueueDepth);
  EXPECT_EQ(s.errors.back().first, -350);
  execute(s, "*CLS");
  EXPECT_TRUE(s.errors.empty());
}

TEST(CommandTable, DuringTheStartUpTheShadowAndTheFrequencyAreRefusedAndOperationsPending) {
  // In this process no start-up ever ran: the shadow and the synthesizer
  // hold nothing of the run's, and the start-up is an operation not complete.
  Session s;
  execute(s, "REG:SHAD?");
  execute(s, "FREQ?");
  EXPECT_EQ(s.answers, "");
  ASSERT_EQ(codes(s), (std::vector<int>{-221, -221}));
  for (const char* pending : {"*OPC?", "*OPC", "*WAI", "*IDN?"}) EXPECT_EQ(execute(s, pending), Outcome::Wait) << pending;
  EXPECT_EQ(execute(s, "STAT:LOCK?"), Outcome::Done);  // a query of the boards answers at any time
  EXPECT_EQ(s.answers, "NAN,NAN,NAN");
}

// The guide's command table, each backticked command in its first column:
// every one names a row, and every row is named by one.
TEST(CommandTable, TheGuideListsEveryRowAndNothingElse) {
  std::ifstream in(DMT_SOURCE_DIR "/docs/instrument.md");
  ASSERT_TRUE(in) << "docs/instrument.md";
  std::string line;
  bool in_table = false;
  std::set<const Command*> named;
  int rows = 0;
  const std::regex code("`([^`]+)`");
  while (std::getline(in, line)) {
    if (line.rfind("| command |", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (line.empty() || line[0] != '|') break;
    if (line.rfind("|---", 0) == 0) continue;
    const std::string first = line.substr(1, line.find(" |", 1) - 1);
    ++rows;
    for (std::sregex_iterator it(first.begin(), first.end(), code), end; it != end; ++it) {
      std::string header = (*it)[1].str();
      header = header.substr(0, header.find(' '));
      const bool query = !header.empty() && header.back() == '?';
      if (query) header.pop_back();
      for (char& ch : header) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      const Command* row = find_command(header, query);
      EXPECT_NE(row, nullptr) << "the guide names " << (*it)[1].str() << ", which no row takes";
      named.insert(row);
    }
  }
  EXPECT_GT(rows, 10);
  for (const Command& row : command_table())
    EXPECT_TRUE(named.count(&row)) << row.pattern << (row.query ? "?" : "") << " is not in the guide's table";
}

}  // namespace

namespace {

// Runs each command in turn; the answers of them all.
std::string run(Session& s, std::initializer_list<const char*> commands) {
  s.answers.clear();
  for (const char* c : commands) execute(s, c);
  return s.answers;
}

TEST(StatusModel, EachErrorClassSetsItsEventBitAndTheStatusByteSumsThem) {
  struct Case {
    const char* command;
    int event_bit;  // the standard event status register after it
  };
  const Case cases[] = {
      {"NOPE?", 32},        // an unknown query: a command error, and no answer
      {"FREQ 1 PARSEC", 32}, {"*RST 1", 32}, {"FREQ 5000", 16},
  };
  for (const Case& c : cases) {
    Session s;
    EXPECT_EQ(run(s, {c.command}), "") << c.command;
    EXPECT_EQ(run(s, {"*ESR?", "*ESR?"}), std::to_string(c.event_bit) + ";0") << c.command;
  }
  Session s;
  EXPECT_EQ(run(s, {"*STB?"}), "0");
  execute(s, "NOPE?");
  // The error queue's bit; ESB only once the event is enabled; MAV for the answer before it.
  EXPECT_EQ(run(s, {"*STB?"}), "4");
  EXPECT_EQ(run(s, {"*ESE 32", "*ESE?", "*STB?"}), "32;52");  // and MAV (the *ESE? answer), ESB
  EXPECT_EQ(run(s, {"*SRE 32", "*STB?"}), "100");             // the summary: 4 + 32 + 64
  EXPECT_EQ(run(s, {"*SRE 255", "*SRE?"}), "191");           // the summary bit is never enabled
  EXPECT_EQ(run(s, {"SYST:ERR:COUN?", "SYST:ERR:ALL?", "SYST:ERR:COUN?"}),
            R"(1;-113,"Undefined header;NOPE";0)");
  EXPECT_EQ(run(s, {"SYST:ERR:ALL?"}), R"(0,"No error")");
  execute(s, "*CLS");
  EXPECT_EQ(run(s, {"*ESR?"}), "0");
  EXPECT_EQ(run(s, {"SYST:VERS?", "*OPT?"}), "1999.0;0");
  // Each register's range to its last value, and one past it refused.
  EXPECT_EQ(run(s, {"*ESE 255", "*ESE?", "STAT:QUES:ENAB 32767", "STAT:QUES:ENAB?"}), "255;32767");
  for (const char* bad : {"*ESE 256", "*SRE 0x100", "STAT:QUES:ENAB 32768", "STAT:QUES:ENAB 40000"}) {
    execute(s, bad);
    EXPECT_EQ(codes(s).back(), -222) << bad;
  }
  EXPECT_EQ(run(s, {"*ESE?", "STAT:QUES:ENAB?"}), "255;32767") << "a refused value changes nothing";
}

TEST(StatusModel, TheQuestionableEventLatchesRisesUntilRead) {
  Session s;
  s.questionable(instrument::kCarrierLost | instrument::kFrameLockLost);
  EXPECT_EQ(run(s, {"*STB?"}), "0");  // not enabled
  EXPECT_EQ(run(s, {"STAT:QUES:ENAB 1024", "STAT:QUES:ENAB?", "*STB?"}), "1024;24");
  EXPECT_EQ(run(s, {"STAT:QUES?", "STATUS:QUESTIONABLE:EVENT?"}), "1536;0");
  s.questionable(instrument::kDeviceFailure);
  EXPECT_EQ(run(s, {"STAT:PRES", "STAT:QUES:ENAB?", "STAT:QUES:EVEN?"}), "0;2048");
  s.questionable(instrument::kCarrierLost);
  execute(s, "*CLS");
  EXPECT_EQ(run(s, {"STAT:QUES?"}), "0");
}

}  // namespace

namespace {

// One monitoring pass as the monitor makes it, its reading told to the
// settled rows as the server tells them.
void one_pass() {
  reading::pass_begun();
  data_out::pass_done();
  instrument::pass_ended(reading::latest());
}

TEST(Settled, AQueryAfterASettingWaitsForAPassThatBeganAfterIt) {
  Session s;
  one_pass();
  instrument::setting_taken();  // between passes
  EXPECT_EQ(execute(s, "STAT:LOCK?"), Outcome::Wait);
  one_pass();
  EXPECT_EQ(execute(s, "STAT:LOCK?"), Outcome::Done);

  reading::pass_begun();
  instrument::setting_taken();  // inside a pass (one of its key waits): that pass began before it
  data_out::pass_done();
  instrument::pass_ended(reading::latest());
  EXPECT_EQ(execute(s, "FETC:SNR?"), Outcome::Wait);
  one_pass();
  EXPECT_EQ(execute(s, "FETC:SNR?"), Outcome::Done);
  EXPECT_TRUE(s.errors.empty());
}

// The margin bit stands while the last pass's margin is under the
// threshold, and not while the margin is unknown.
TEST(StatusModel, TheMarginBitFollowsTheThreshold) {
  Session s;
  reading::cells() = reading::Reading{};
  reading::cells().car = reading::cells().prf = reading::cells().fsync = 1;
  reading::cells().cr = "3/4";
  reading::cells().snr_db = 9.0;  // 2.09 dB over 3/4's 6.91
  one_pass();
  EXPECT_EQ(run(s, {"STAT:QUES:MARG:THR?"}), "0");
  EXPECT_EQ(instrument::questionable_condition() & instrument::kMarginLow, 0);
  EXPECT_EQ(run(s, {"STAT:QUES:MARG:THR 3DB", "STAT:QUES:MARG:THR?"}), "3");
  EXPECT_EQ(instrument::questionable_condition() & instrument::kMarginLow, instrument::kMarginLow);
  EXPECT_EQ(run(s, {"STAT:QUES:MARG:THR 2"}), "");
  EXPECT_EQ(instrument::questionable_condition() & instrument::kMarginLow, 0);
  EXPECT_EQ(run(s, {"STAT:QUES:MARG:THR 3", "SYST:ERR?"}), "0,\"No error\"");
  reading::cells().snr_db = NAN;  // no margin without an SNR
  one_pass();
  EXPECT_EQ(instrument::questionable_condition() & instrument::kMarginLow, 0);
  EXPECT_EQ(run(s, {"STAT:QUES:MARG:THR 41", "SYST:ERR?"}).rfind("-222", 0), 0u);
  reading::cells() = reading::Reading{};
}

TEST(Settled, ReadWaitsUntilTheAverageHoldsOnlyPassesAfterTheSetting) {
  Session s;
  instrument::setting_taken();
  const int window = 10;  // the SNR average's length
  reading::cells().snr_db = 9.5;
  for (int i = 0; i < window - 1; ++i) {
    one_pass();
    EXPECT_EQ(execute(s, "READ:SNR?"), Outcome::Wait) << i;
  }
  reading::cells().snr_db = NAN;  // a pass without the carrier gives the average no sample
  one_pass();
  EXPECT_EQ(execute(s, "READ:SNR?"), Outcome::Wait);
  reading::cells().snr_db = 9.5;
  one_pass();
  EXPECT_EQ(execute(s, "READ:SNR?"), Outcome::Done);
  EXPECT_EQ(s.answers, "9.5");
  reading::cells() = reading::Reading{};
}

}  // namespace
