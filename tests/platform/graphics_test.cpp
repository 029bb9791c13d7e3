/*
 * Checks the drawing calls by reading back the pixels of the 640x480 surface. Each test starts
 * from a black screen, sets a fill style, colour or text style, draws, and then compares
 * rectangles, pixel counts or rendered text. Those settings last from call to call, so a test has
 * to set them before the drawing that relies on them.
 */
#include "platform/screen/graphics.h"

#include <gtest/gtest.h>

#include "support/screen.h"

namespace {

class Graphics : public ::testing::Test {
 protected:
  void SetUp() override {
    int driver = 0, mode = 0;
    initgraph(&driver, &mode, "");
    // The background colour comes before cleardevice, which fills with it. The text style is reset
    // because a test may leave another size behind.
    setbkcolor(0);
    cleardevice();
    settextstyle(0, 0, 0);
  }
};

TEST_F(Graphics, BarOverTheWholeScreenCoversEveryPixel) {
  setfillstyle(1, 5);
  bar(0, 0, 639, 479);
  EXPECT_TRUE(screen::rect_is(0, 0, 639, 479, 5));
}

TEST_F(Graphics, BarFillsBothCornersInclusiveAndNothingElse) {
  setfillstyle(1, 9);
  bar(10, 20, 13, 22);
  EXPECT_TRUE(screen::rect_is(10, 20, 13, 22, 9));
  // Columns 10 to 13 and rows 20 to 22 make 4 * 3 pixels. Counting over the whole screen shows
  // that none landed elsewhere.
  EXPECT_EQ(screen::count(0, 0, 639, 479, 9), 4 * 3);
}

TEST_F(Graphics, BarIsClippedToTheScreen) {
  setfillstyle(1, 4);
  bar(-20, -20, 2, 1);
  bar(637, 478, 700, 900);
  EXPECT_TRUE(screen::rect_is(0, 0, 2, 1, 4));
  EXPECT_TRUE(screen::rect_is(637, 478, 639, 479, 4));
  // What is left of the bars is columns 0 to 2 by rows 0 to 1, and columns 637 to 639 by rows 478
  // to 479.
  EXPECT_EQ(screen::count(0, 0, 639, 479, 4), 3 * 2 + 3 * 2);
}

TEST_F(Graphics, EmptyFillPatternPaintsTheBackgroundColour) {
  setfillstyle(1, 2);
  bar(0, 0, 9, 9);
  setbkcolor(6);
  // Pattern 0 ignores the fill colour 2 given with it and paints background 6. Pixel (5, 5), just
  // past the second bar, keeps the 2 of the first.
  setfillstyle(0, 2);
  bar(0, 0, 4, 4);
  EXPECT_TRUE(screen::rect_is(0, 0, 4, 4, 6));
  EXPECT_EQ(platform::pixel(5, 5), 2);
}

TEST_F(Graphics, CleardeviceUsesTheBackgroundColour) {
  setbkcolor(3);
  cleardevice();
  EXPECT_TRUE(screen::rect_is(0, 0, 639, 479, 3));
}

TEST_F(Graphics, TextSetsOnlyGlyphPixels) {
  setfillstyle(1, 3);
  bar(100, 100, 300, 120);
  setcolor(14);
  outtextxy(104, 106, "Rx Level: 42");
  EXPECT_TRUE(screen::text_at(104, 106, "Rx Level: 42", 14, 3));
  // Around the text the fill is untouched.
  EXPECT_TRUE(screen::rect_is(100, 100, 300, 105, 3));
  // Twelve characters of 8 pixels end at x = 199, so the fill must be intact from x = 200 on.
  EXPECT_TRUE(screen::rect_is(104 + 12 * 8, 106, 300, 113, 3));
  EXPECT_GT(screen::count(104, 106, 104 + 12 * 8 - 1, 113, 14), 0);
}

TEST_F(Graphics, TextRedrawnInTheBackgroundColourLeavesNoPixel) {
  setcolor(15);
  outtextxy(200, 200, "Caution ! : Demod doesn't respond");
  // Without this check the test would also pass if no text were ever drawn.
  ASSERT_GT(screen::count(0, 0, 639, 479, 15), 0);
  setcolor(0);
  outtextxy(200, 200, "Caution ! : Demod doesn't respond");
  EXPECT_TRUE(screen::rect_is(0, 0, 639, 479, 0));
}

TEST_F(Graphics, BytesOutsidePrintableAsciiTakeACellAndDrawNothing) {
  setcolor(15);
  // The literal is split because "\x90B" would be read as one longer hex escape.
  outtextxy(0, 0, "A\x01\x90" "B");
  EXPECT_TRUE(screen::text_at(0, 0, "A", 15, 0));
  EXPECT_TRUE(screen::rect_is(8, 0, 23, 7, 0));
  EXPECT_TRUE(screen::text_at(24, 0, "B", 15, 0));
}

TEST_F(Graphics, TextIsClippedAtTheEdges) {
  setcolor(15);
  outtextxy(636, 476, "WW");
  // Half of the first W is cut off at the left, and only the lower four rows of both letters
  // remain, at x 0 to 11.
  outtextxy(-4, -4, "WW");
  EXPECT_GT(screen::count(636, 476, 639, 479, 15), 0);
  EXPECT_GT(screen::count(0, 0, 11, 3, 15), 0);
}

TEST_F(Graphics, FontMeasuresEightByEight) {
  EXPECT_EQ(textwidth("W"), 8);
  EXPECT_EQ(textheight("H"), 8);
  EXPECT_EQ(textwidth("Status"), 48);
  EXPECT_EQ(textwidth(""), 0);
}

TEST_F(Graphics, LargerTextSizeMagnifiesEachPixel) {
  settextstyle(0, 0, 2);
  EXPECT_EQ(textwidth("W"), 16);
  EXPECT_EQ(textheight("H"), 16);
  setcolor(15);
  outtextxy(0, 0, "I");
  settextstyle(0, 0, 0);
  // Every glyph pixel of the plain font is a 2x2 block.
  const auto plain = screen::render_text("I", 15, 0);
  // `d` walks the block: d % 2 is the column and d / 2 the row, so d = 3 for x = 1, y = 0 checks
  // pixel (3, 1).
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int d = 0; d < 4; ++d)
        ASSERT_EQ(platform::pixel(2 * x + d % 2, 2 * y + d / 2), plain.at(x, y)) << x << "," << y;
}

TEST_F(Graphics, ColoursAreTakenModuloSixteen) {
  // 23 modulo 16 is 7.
  setfillstyle(1, 16 + 7);
  bar(0, 0, 0, 0);
  EXPECT_EQ(platform::pixel(0, 0), 7);
}

TEST_F(Graphics, EveryDrawingCallMarksTheFrameChanged) {
  const uint64_t before = platform::frame_generation();
  setfillstyle(1, 1);
  bar(0, 0, 1, 1);
  const uint64_t after_bar = platform::frame_generation();
  setcolor(2);
  outtextxy(0, 0, "x");
  EXPECT_GT(after_bar, before);
  EXPECT_GT(platform::frame_generation(), after_bar);
}

TEST_F(Graphics, InitgraphReportsVgaAndOpensTheSurface) {
  // SetUp has already opened the surface; closing it first makes the later check depend on this
  // initgraph call.
  closegraph();
  EXPECT_FALSE(platform::graphics_open());
  int driver = 0, mode = 0;
  initgraph(&driver, &mode, nullptr);
  EXPECT_TRUE(platform::graphics_open());
  EXPECT_EQ(driver, 9);
  EXPECT_EQ(mode, 2);
}

}  // namespace
