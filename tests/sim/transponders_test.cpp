/*
 * Checks the simulator's built-in carrier list and the parser that turns text into such a list.
 * Carriers are separated by semicolons, each giving frequency, symbol rate, code rate and Es/N0,
 * with an optional power level at the end. A successful parse replaces the caller's list, while a
 * refused one leaves it as it was and puts the reason in the error string. level_db() then gives a
 * carrier's power, falling back to the Es/N0 when the text set no level.
 */
#include <gtest/gtest.h>

#include "sim/slave.h"

namespace {

TEST(Transponders, DefaultListIsTheFourCarriers) {
  const auto t = sim::default_transponders();
  ASSERT_EQ(t.size(), 4u);
  struct Want { double mhz, msps; int num, den; double db; };
  const Want want[] = {{1000.2, 27.5, 3, 4, 11}, {1500.3, 21.096, 3, 4, 9},
                       {1750.0, 5, 1, 2, 4},     {2000.1, 21.096, 7, 8, 13}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(t[i].mhz, want[i].mhz);
    EXPECT_DOUBLE_EQ(t[i].msps, want[i].msps);
    EXPECT_EQ(t[i].cr_num, want[i].num);
    EXPECT_EQ(t[i].cr_den, want[i].den);
    EXPECT_DOUBLE_EQ(t[i].esn0_db, want[i].db);
  }
}

TEST(Transponders, ParsesOneOrMoreCarriers) {
  std::vector<sim::Transponder> out;
  std::string error;
  // The closing semicolon ends the last carrier and does not start an empty third one. A negative
  // Es/N0 is valid.
  ASSERT_TRUE(sim::parse_carriers("1200.5:27.5:2/3:7.5;1800:5:5/6:-1;", out, &error)) << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0].mhz, 1200.5);
  EXPECT_DOUBLE_EQ(out[0].msps, 27.5);
  EXPECT_EQ(out[0].cr_num, 2);
  EXPECT_EQ(out[0].cr_den, 3);
  EXPECT_DOUBLE_EQ(out[0].esn0_db, 7.5);
  EXPECT_EQ(out[1].cr_num, 5);
  EXPECT_EQ(out[1].cr_den, 6);
  EXPECT_DOUBLE_EQ(out[1].esn0_db, -1);
  // Without a level the centre stands at the Es/N0 above the floor.
  EXPECT_DOUBLE_EQ(sim::level_db(out[0]), 7.5);
}

TEST(Transponders, ALevelSetsThePowerApartFromTheSnr) {
  std::vector<sim::Transponder> out;
  std::string error;
  ASSERT_TRUE(sim::parse_carriers("950:1:1/2:3;2150:50:7/8:9", out, &error)) << "the edges: " << error;
  // Parsing into the list that already holds two carriers must leave two, not four: the new ones
  // replace the old.
  ASSERT_TRUE(sim::parse_carriers("1200:27.5:2/3:7.5:12;1300:5:1/2:4:-2", out, &error)) << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0].esn0_db, 7.5);
  EXPECT_DOUBLE_EQ(sim::level_db(out[0]), 12);
  EXPECT_DOUBLE_EQ(sim::level_db(out[1]), -2);
}

TEST(Transponders, EveryCodeRateIsAccepted) {
  for (const char* cr : {"1/2", "2/3", "3/4", "5/6", "7/8"}) {
    std::vector<sim::Transponder> out;
    EXPECT_TRUE(sim::parse_carriers(std::string("1000:20:") + cr + ":8", out, nullptr)) << cr;
  }
}

TEST(Transponders, BadListsAreRefusedAndLeaveTheListAlone) {
  struct Case { const char* text; const char* says; };
  // Only a part of each message is compared. Carriers are counted from 1, so the gap in ";;" is
  // carrier 2. The nan case matters because NaN compares false with both limits and could slip
  // through a plain range test.
  const Case cases[] = {
      {"", "no carrier"},
      {"1000:27.5:3/4", "expected F:SR:CR:SNR"},
      {"1000:27.5:3/4:11:5:1", "expected F:SR:CR:SNR"},
      {"1000:27.5:3/4:11:loud", "level"},
      {"1000:27.5:3/4:11:", "level"},
      {"1000:27.5:4/5:11", "code rate"},
      {"1000:27.5:3/4:11;;1200:5:1/2:3", "carrier 2"},
      {"-5:27.5:3/4:11", "frequency"},
      {"1000x:27.5:3/4:11", "frequency"},
      {"1000:0:3/4:11", "symbol rate"},
      {"1000:1e308:3/4:11", "symbol rate (MS/s, 1 to 50)"},
      {"1000:0.99:3/4:11", "symbol rate"},
      {"1000:50.01:3/4:11", "symbol rate"},
      {"949.9:27.5:3/4:11", "frequency (MHz, 950 to 2150)"},
      {"2150.1:27.5:3/4:11", "frequency"},
      {"1000:27.5:3/4:loud", "Es/N0"},
      {"1000:27.5:3/4:nan", "Es/N0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with four carriers, so a list that was cleared or added to shows in the size.
    std::vector<sim::Transponder> out = sim::default_transponders();
    std::string error;
    EXPECT_FALSE(sim::parse_carriers(c.text, out, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(out.size(), 4u);
  }
}

}  // namespace
