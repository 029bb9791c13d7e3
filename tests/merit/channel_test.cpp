// The channel: the templates file, the simulated module's kind and an
// external instrument on TCP against the stand-in generator.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "merit/channel.h"
#include "metrics/running.h"
#include "support/standin_generator.h"

namespace {

// One Templates object goes through both parses, so the second shows that a parse merges into what
// is already there. A key set to "" differs from a key left out: the first clears the command, the
// second keeps the default.
TEST(Templates, KeysOverrideTheDefaultsAndBadLinesNameTheirLine) {
  merit::Templates t;
  std::string error;
  // The text mixes what a hand-written file may hold: a comment line, a blank line, spaces or none
  // around the equals sign, and a comment after the closing quote.
  ASSERT_TRUE(merit::parse_templates("# a noise source\n\ncn = \"SOUR:NOIS:CN {db} DB\"  # in dB\nlevel=\"\"\n", "gen.toml",
                                     &t, &error))
      << error;
  EXPECT_EQ(t.cn, "SOUR:NOIS:CN {db} DB");
  EXPECT_EQ(t.level, "") << "an instrument that does not set the level";
  EXPECT_EQ(t.freq, "FREQ {mhz}MHZ") << "the default stays";
  EXPECT_EQ(t.timeout_ms, 5000) << "the default wait for an answer stays";
  ASSERT_TRUE(merit::parse_templates("timeout_ms = 250  # a quick source\n", "gen.toml", &t, &error)) << error;
  EXPECT_EQ(t.timeout_ms, 250);
  EXPECT_EQ(t.cn, "SOUR:NOIS:CN {db} DB") << "a second file changes only its own keys";
  // The placeholder fixes the rounding: {db} gets two decimals, so 6.126 becomes 6.13, while {mhz}
  // gets six, enough to name a single hertz.
  EXPECT_EQ(merit::fill_template(t.cn, merit::Setting::EsN0, 6.126), "SOUR:NOIS:CN 6.13 DB");
  EXPECT_EQ(merit::fill_template(t.freq, merit::Setting::Frequency, 1500.3), "FREQ 1500.300000MHZ");

  struct Bad {
    const char* text;
    const char* says;
  };
  const Bad bad[] = {{"cn \"X\"\n", "gen.toml:1: expected key"},
                     {"\nvolume = \"X\"\n", "gen.toml:2: unknown key \"volume\""},
                     {"cn = X\n", "gen.toml:1: the command must be in double quotes"},
                     {"cn = \"X\" Y\n", "gen.toml:1: text after"},
                     {"cn = \"A;B\"\n", "gen.toml:1: a command is one SCPI command"},
                     {"timeout_ms = 99\n", "gen.toml:1: timeout_ms must be"},
                     {"timeout_ms = 600001\n", "gen.toml:1: timeout_ms must be"},
                     {"timeout_ms = 1.5e3\n", "gen.toml:1: timeout_ms must be"},
                     {"timeout_ms = \"300\"\n", "gen.toml:1: timeout_ms must be"}};
  for (const auto& b : bad) {
    merit::Templates untouched;
    EXPECT_FALSE(merit::parse_templates(b.text, "gen.toml", &untouched, &error)) << b.text;
    // rfind from position 0 matches only at the very start, so the message must begin with the
    // file and line, while the wording after the expected part stays free.
    EXPECT_EQ(error.rfind(b.says, 0), 0u) << error;
    EXPECT_EQ(untouched.cn, merit::Templates{}.cn) << "nothing half-read";
  }
}

TEST(SimChannel, SetsEsN0AndLevelThroughTheModulesCommandAndSaysWhatItCannotSet) {
  std::vector<std::string> sent;
  // This callback plays the module: it records each command before judging it, so a refused one
  // also shows in the list. The reason it writes to why comes back behind the prefix "channel sim:
  // ".
  auto ch = merit::make_sim_channel([&](const std::string& what, std::string* why) {
    sent.push_back(what);
    if (what == "esn0 99.00") {
      *why = "sim esn0: expected dB from -10 to 40";
      return false;
    }
    return true;
  });
  EXPECT_EQ(ch->set(merit::Setting::EsN0, 6.5), "");
  EXPECT_EQ(ch->set(merit::Setting::EsN0, 99), "channel sim: sim esn0: expected dB from -10 to 40");
  EXPECT_EQ(ch->set(merit::Setting::Level, -40), "");
  EXPECT_EQ(sent, (std::vector<std::string>{"esn0 6.50", "esn0 99.00", "level -40.00"}));
  EXPECT_NE(ch->set(merit::Setting::Frequency, 1500), "");
  // Still three entries: the frequency was turned down inside the channel, without a call to the
  // module.
  EXPECT_EQ(sent.size(), 3u) << "the frequency is the tuning's, not the channel's";
}

TEST(TcpChannel, EachChangeReachesTheGeneratorAndWaitsForItsOpc) {
  std::vector<std::pair<std::string, double>> forwarded;
  // Returning false makes the generator refuse the value. Only a cn above 40 is refused, so the
  // same connection can show a success, a refusal and a success again.
  StandinGenerator gen([&](const std::string& what, double v) {
    forwarded.emplace_back(what, v);
    return !(what == "cn" && v > 40);
  });
  std::string error;
  const std::string address = "tcp:127.0.0.1:" + std::to_string(gen.port());
  // The empty braces are default templates, which is why the commands below read "NOIS:CN" and not
  // the command from the test above.
  auto ch = merit::connect_tcp_channel(address, {}, 5000, &error);
  ASSERT_TRUE(ch) << error;
  EXPECT_EQ(ch->set(merit::Setting::EsN0, 7.25), "");
  EXPECT_EQ(ch->set(merit::Setting::Level, -45), "");
  EXPECT_EQ(ch->set(merit::Setting::Frequency, 1500.3), "");
  ASSERT_EQ(forwarded.size(), 3u) << "each change forwarded before *OPC? answered";
  EXPECT_EQ(forwarded[0], std::make_pair(std::string("cn"), 7.25));
  EXPECT_EQ(forwarded[2], std::make_pair(std::string("freq"), 1500.3));
  // One set is three lines on the wire: the command, the wait for its completion, then the
  // question whether it was refused. Without the last, a bad value would pass for a change made.
  EXPECT_EQ(gen.received()[0], "NOIS:CN 7.25");
  EXPECT_EQ(gen.received()[1], "*OPC?");
  EXPECT_EQ(gen.received()[2], "SYST:ERR?");

  const std::string refused = ch->set(merit::Setting::EsN0, 50);
  EXPECT_EQ(refused, "channel " + address + ": \"NOIS:CN 50.00\" refused: -222,\"Data out of range\"");
  // An error left in the instrument's queue would be read after this command and blamed on it, so
  // an empty answer here proves the refusal before it was fully drained.
  EXPECT_EQ(ch->set(merit::Setting::EsN0, 8), "") << "the queue was read empty";
}

TEST(TcpChannel, AnInstrumentThatIsNotThereOrDoesNotAnswerIsOneLine) {
  // A port nobody listens on: one free a moment ago.
  std::string error;
  const std::string closed = "tcp:127.0.0.1:" + std::to_string(free_port());
  EXPECT_FALSE(merit::connect_tcp_channel(closed, {}, 1000, &error));
  EXPECT_EQ(error, "channel " + closed + ": does not answer (Connection refused)");
  // In turn these lack the tcp: prefix, one of the two fields, and the port's digits.
  for (const char* bad : {"127.0.0.1:5025", "tcp:5025", "tcp:host:"}) {
    EXPECT_FALSE(merit::connect_tcp_channel(bad, {}, 1000, &error)) << bad;
    EXPECT_NE(error.find("expected tcp:HOST:PORT"), std::string::npos) << error;
  }

  StandinGenerator gen([](const std::string&, double) { return true; });
  // A muted generator still accepts the connection, so connecting succeeds and the silence shows
  // only at the first set. The 200 ms in the message is the argument given here, not the 5000 ms
  // default of the templates.
  gen.set_mute(true);
  auto ch = merit::connect_tcp_channel("tcp:127.0.0.1:" + std::to_string(gen.port()), {}, 200, &error);
  ASSERT_TRUE(ch) << error;
  EXPECT_EQ(ch->set(merit::Setting::EsN0, 5),
            "channel tcp:127.0.0.1:" + std::to_string(gen.port()) + ": no answer to \"NOIS:CN 5.00\" within 200 ms");
}

}  // namespace
