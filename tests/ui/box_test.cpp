/*
 * Checks the message-log window by driving its public calls and then reading back screen pixels,
 * the write position msg_p and the stored text. Messages go into a ring of fixed-length entries,
 * and the window shows the newest ones, newest at the top. Storing and showing are separate steps:
 * save_msg fills the ring, dsp_log paints from it, and wr_msg does both once the box is shown.
 * Many tests therefore call dsp_log a second time, to tell a change in the ring from a change in
 * pixels alone.
 */
#include "ui/box.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui_fixture.h"

namespace {

using namespace uitest;

class Box : public Screen {};

// The example box spans (140, 120)-(490, 325); line k's text at (155, 155 + 16k).
int line_y(int k) { return 155 + 16 * k; }

// Display line k shows exactly text in its colour, the rest of the line the face.
::testing::AssertionResult line_is(int k, const std::string& text) {
  // The newest message stands out in colour 15; older ones use 7.
  const int colour = k == 0 ? 15 : 7;
  auto r = screen::text_at(155, line_y(k), text, colour, 1);
  if (!r) return r;
  return screen::rect_is(155 + 8 * static_cast<int>(text.size()), line_y(k), 485, line_y(k) + 7, 1);
}

// msg_p is the slot the next message goes to, so the newest lies one before it. Adding
// msg_arry_max keeps the index from going negative: with 30 entries and msg_p 0 it gives 29. The
// stride has one extra byte for the terminating zero.
const char* newest(box& b) {
  const int e = (b.msg_p - 1 + b.msg_arry_max) % b.msg_arry_max;
  return b.msg_log_arry + e * (b.max_msg_leng + 1);
}

TEST_F(Box, ExampleGeometryFrameFaceAndTitle) {
  box b(140, 120, 10, 40, 30, 0);
  b.set_title("Initialize", 0);
  b.dsp_log();
  EXPECT_TRUE(screen::rect_is(140, 120, 490, 130, 7));
  // Ten characters are 80 pixels wide, so the centred title starts at x 275. The 8-pixel font in
  // the 30-pixel top frame leaves 11 rows above and 11 below.
  EXPECT_TRUE(screen::text_at((140 + 490 - 80) / 2, 120 + 11, "Initialize", 0, 7));
  EXPECT_TRUE(screen::rect_is(140, 139, 490, 149, 7));
  EXPECT_TRUE(screen::rect_is(140, 120, 144, 325, 7));
  EXPECT_TRUE(screen::rect_is(486, 120, 490, 325, 7));
  EXPECT_TRUE(screen::rect_is(140, 321, 490, 325, 7));
  EXPECT_TRUE(screen::rect_is(145, 150, 485, 320, 1));
  EXPECT_EQ(platform::pixel(491, 120), 0);
  EXPECT_EQ(platform::pixel(140, 326), 0);
}

TEST_F(Box, TitleNeedsAFrameAtLeastAsHighAsTheFont) {
  box b(140, 120, 10, 40, 30, 0);
  // The top frame becomes 7 pixels high, one less than the font, so it must stay plain.
  b.set_margin(10, 10, 5, 5, 7, 5, 5);
  b.set_title("Initialize", 0);
  b.dsp_log();
  EXPECT_TRUE(screen::rect_is(140, 120, 490, 126, 7));
  EXPECT_TRUE(screen::rect_is(145, 127, 485, 127 + 5 + 160 + 5 - 1, 1));
}

TEST_F(Box, TitleWiderThanTheBoxStartsAtItsLeftEdge) {
  box b(100, 100, 1, 2, 2, 0);  // 46 pixels wide
  b.set_title("Much too long", 0);
  b.dsp_log();
  // Centring 104 pixels in 46 would start left of the box. Only the five characters that fit
  // inside it are compared.
  EXPECT_TRUE(screen::text_at(100, 111, "Much ", 0, 7));
}

TEST_F(Box, NewestMessageOnTopAndEmptyLinesBelow) {
  box b(140, 120, 10, 40, 30, 0);
  b.save_msg("Parallel port address  ----- 378");
  b.save_msg("IIC bus line check     ----- pass");
  b.save_msg("Demod response         ----- pass");
  b.dsp_log();
  EXPECT_TRUE(line_is(0, "Demod response         ----- pass"));
  EXPECT_TRUE(line_is(1, "IIC bus line check     ----- pass"));
  EXPECT_TRUE(line_is(2, "Parallel port address  ----- 378"));
  for (int k = 3; k < 10; ++k) EXPECT_TRUE(line_is(k, "")) << k;
}

TEST_F(Box, RingOverflowDropsTheOldest) {
  box b(140, 120, 4, 40, 4, 0);
  // The fifth message lands in the slot of "m1", as the ring has four entries.
  for (const char* m : {"m1", "m2", "m3", "m4", "m5"}) b.save_msg(m);
  b.dsp_log();
  EXPECT_TRUE(line_is(0, "m5"));
  EXPECT_TRUE(line_is(1, "m4"));
  EXPECT_TRUE(line_is(2, "m3"));
  EXPECT_TRUE(line_is(3, "m2"));
  b.wr_msg("m6");
  EXPECT_TRUE(line_is(0, "m6"));
  EXPECT_TRUE(line_is(3, "m3"));
}

TEST_F(Box, LongMessagesAreCutWithoutSplittingATwoByteCharacter) {
  const std::string a39(39, 'a');
  // The bytes after each escape are separate literals because b to f are hexadecimal digits and
  // would otherwise be read as part of it.
  const struct {
    std::string message;
    std::size_t kept;
  } cases[] = {
      {std::string(45, 'a'), 40},
      {a39 + "\x81" + "bcdef", 39},  // byte 40 starts a two-byte character
      {a39 + "\x9f" + "b", 39},
      {a39 + "\xe0" + "b", 39},
      {a39 + "\xfc" + "b", 39},
      {a39 + "\xa0" + "b", 40},  // single-byte katakana: nothing to split
      {a39 + "\xfd" + "b", 40},
      {a39 + "\x81", 40},  // exactly 40 bytes: not cut at all
  };
  box b(140, 120, 10, 40, 30, 0);
  for (const auto& c : cases) {
    b.save_msg(c.message.c_str());
    EXPECT_EQ(std::strlen(newest(b)), c.kept) << c.message;
    EXPECT_EQ(std::string(newest(b)), c.message.substr(0, c.kept));
  }
  b.dsp_log();
  b.wr_msg(0, (a39 + "\x81" + "bc").c_str());
  EXPECT_EQ(std::strlen(newest(b)), 39u);
}

TEST_F(Box, BackWrapsAroundTheRing) {
  box b(140, 120, 10, 40, 30, 0);
  b.save_msg("first");
  EXPECT_EQ(b.msg_p, 1);
  b.back();
  EXPECT_EQ(b.msg_p, 0);
  b.back();
  EXPECT_EQ(b.msg_p, 29);
}

TEST_F(Box, BackThenWriteReplacesTheNewestMessage) {
  box b(140, 120, 10, 40, 30, 0);
  b.dsp_log();
  b.wr_msg("Demod response         ----- pass");
  b.wr_msg("IIC Clock speed adjust     ----- 100kHz");
  // Stepping back only moves msg_p from 2 to 1, so the next write reuses the second message's slot
  // instead of adding a third line.
  b.back();
  EXPECT_TRUE(line_is(0, "IIC Clock speed adjust     ----- 100kHz"));  // until the next write
  b.wr_msg("IIC Clock speed adjust     ----- pass");
  EXPECT_TRUE(line_is(0, "IIC Clock speed adjust     ----- pass"));
  EXPECT_TRUE(line_is(1, "Demod response         ----- pass"));
  EXPECT_TRUE(line_is(2, ""));
}

TEST_F(Box, WriteOnALineReplacesItInPlace) {
  box b(140, 120, 10, 40, 30, 0);
  for (const char* m : {"one", "two", "three"}) b.save_msg(m);
  b.dsp_log();
  b.wr_msg(0, "3");
  b.wr_msg(2, "1!");
  EXPECT_TRUE(line_is(0, "3"));
  EXPECT_TRUE(line_is(1, "two"));
  EXPECT_TRUE(line_is(2, "1!"));
  EXPECT_EQ(b.msg_p, 3);
  // Lines beyond the shown ones are ignored.
  const uint64_t before = platform::frame_generation();
  // Lines run from 0 to 9, so 10 is the first one outside, even though the ring has 30 entries.
  b.wr_msg(10, "x");
  b.er_msg_line(10);
  EXPECT_EQ(platform::frame_generation(), before);
  b.dsp_log();
  EXPECT_TRUE(line_is(0, "3"));
  EXPECT_TRUE(line_is(2, "1!"));
}

TEST_F(Box, ErasingALineWipesItsPixelsAndEmptiesItsEntry) {
  box b(140, 120, 10, 40, 30, 0);
  for (const char* m : {"one", "two", "three"}) b.save_msg(m);
  b.dsp_log();
  b.er_msg_line(1);
  EXPECT_TRUE(line_is(1, ""));
  EXPECT_TRUE(line_is(0, "three"));
  // Repainting from the ring shows that the entry is emptied but keeps its slot: "one" does not
  // move up.
  b.dsp_log();
  EXPECT_TRUE(line_is(1, ""));
  EXPECT_TRUE(line_is(2, "one"));
}

TEST_F(Box, EmptyingTheLogDrawsNothing) {
  box b(140, 120, 10, 40, 30, 0);
  b.save_msg("kept on screen");
  b.dsp_log();
  const uint64_t before = platform::frame_generation();
  b.era_msg();
  EXPECT_EQ(platform::frame_generation(), before);
  // The position is not reset; only the texts are emptied.
  EXPECT_EQ(b.msg_p, 1);
  b.dsp_log();
  EXPECT_TRUE(line_is(0, ""));
}

TEST_F(Box, MovingRedrawsAtTheNewCornerAndErasesTheOld) {
  box b(140, 120, 2, 10, 4, 5);
  b.save_msg("moved");
  b.dsp_log();
  b.mov_box(300, 300);
  // The old rectangle ends at (250, 197), clear of the new corner, so all of it must show erase
  // colour 5.
  EXPECT_TRUE(screen::rect_is(140, 120, 140 + 10 + 80 + 20, 120 + 30 + 5 + 32 + 10, 5));
  EXPECT_TRUE(screen::text_at(300 + 15, 300 + 35, "moved", 15, 1));
}

TEST_F(Box, DestructionPaintsTheRectangleInTheEraseColour) {
  // A background of 2 differs from the erase colour 4, which makes the edge of the painted area
  // visible.
  setfillstyle(1, 2);
  bar(0, 0, 639, 479);
  {
    box b(140, 120, 10, 40, 30, 4);
    b.save_msg("bye");
    b.dsp_log();
  }
  EXPECT_TRUE(screen::rect_is(140, 120, 490, 325, 4));
  EXPECT_EQ(platform::pixel(491, 326), 2);
}

}  // namespace
