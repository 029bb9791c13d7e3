#include "ui/board.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ui_fixture.h"

namespace {

using namespace uitest;

class Board : public Screen {};

// The example board: 8 cells of 13 + 9 characters in one column at (400, 20).
constexpr int kX = 400, kY = 20, kValueX = 400 + 10 + 13 * 8 + 10;
int name_y(int i) { return kY + 30 + i * 21 + 4; }

void configure(board& b) { b.config_board(30, 10, 10, 10, 10, 5, 5, 5); }

bool draws(const std::function<void()>& f) {
  const uint64_t before = platform::frame_generation();
  f();
  return platform::frame_generation() != before;
}

// The value column shows exactly text, the rest of it the face colour.
::testing::AssertionResult value_is(int i, const std::string& text, int colour = 15, int value_x = kValueX,
                                    int right = 596) {
  auto r = screen::text_at(value_x, name_y(i), text, colour, 1);
  if (!r) return r;
  return screen::rect_is(value_x + 8 * static_cast<int>(text.size()), name_y(i), right, name_y(i) + 7, 1);
}

TEST_F(Board, ExampleGeometryFrameAndTitle) {
  board b(8, 13, 9, 1, kX, kY, 0);
  configure(b);
  b.set_title("Status", 0);
  const char* names[] = {"Rx Frequency:", "Symbol Rate :"};
  b.set_name(0, names[0]);
  b.set_name(1, names[1]);
  b.dsp_board();
  // 206 x 203 from (400, 20), both corners inclusive.
  // The title band, y 20..41, with the title centred 5 below the top.
  EXPECT_TRUE(screen::text_at(400 + (206 - 48) / 2, 25, "Status", 0, 7));
  EXPECT_TRUE(screen::rect_is(400, 20, 606, 24, 7));
  EXPECT_TRUE(screen::rect_is(400, 33, 606, 41, 7));
  EXPECT_TRUE(screen::rect_is(400, 25, 478, 32, 7));
  EXPECT_TRUE(screen::rect_is(479 + 48, 25, 606, 32, 7));
  EXPECT_TRUE(screen::rect_is(400, 20, 405, 223, 7));
  EXPECT_TRUE(screen::rect_is(601, 20, 606, 223, 7));
  EXPECT_TRUE(screen::rect_is(400, 218, 606, 223, 7));
  EXPECT_EQ(platform::pixel(607, 20), 0);
  EXPECT_EQ(platform::pixel(400, 224), 0);
  EXPECT_TRUE(screen::rect_is(406, 42, 600, 53, 1));
  EXPECT_TRUE(screen::text_at(410, name_y(0), names[0], 15, 1));
  EXPECT_TRUE(screen::text_at(410, name_y(1), names[1], 15, 1));
  // No values yet: every value area is bare face.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(screen::rect_is(kValueX, name_y(i), 596, name_y(i) + 7, 1)) << i;
}

TEST_F(Board, PartialLastRowCountsInFull) {
  board b(5, 4, 4, 2, 100, 100, 0);
  configure(b);
  const char* last = "last";
  b.set_name(4, last);
  b.dsp_board();
  // 173 x 98: two cells of 74 with a gap of 5, three rows.
  EXPECT_TRUE(screen::rect_is(100, 193, 273, 198, 7));
  EXPECT_TRUE(screen::rect_is(268, 100, 273, 198, 7));
  EXPECT_EQ(platform::pixel(274, 150), 0);
  EXPECT_EQ(platform::pixel(150, 199), 0);
  EXPECT_TRUE(screen::text_at(110, 100 + 30 + 2 * 21 + 4, "last", 15, 1));
}

TEST_F(Board, WithoutRoomAboveTheCellsThereIsNoTitle) {
  board b(2, 4, 4, 1, 100, 100, 0);
  b.config_board(6, 10, 10, 10, 10, 5, 5, 2);
  b.set_title("Info", 0);
  b.dsp_board();
  EXPECT_EQ(screen::count(100, 100, 100 + b.board_width, 110, 0), 0);
}

TEST_F(Board, EveryKindIsDrawnInItsForm) {
  board b(15, 13, 9, 1, kX, kY, 0);
  configure(b);
  b.dsp_board();
  const struct {
    std::function<void(board&, int)> write;
    const char* text;
  } cases[] = {
      {[](board& x, int i) { x.wr_value(i, "----"); }, "----"},
      {[](board& x, int i) { x.wr_value(i, static_cast<char>(-5)); }, "-5"},
      {[](board& x, int i) { x.wr_value(i, static_cast<unsigned char>(255)); }, "ff"},
      {[](board& x, int i) { x.wr_value(i, -123); }, "-123"},
      {[](board& x, int i) { x.wr_value(i, 0x1A3u); }, "1a3"},
      {[](board& x, int i) { x.wr_value(i, 70000L); }, "70000"},
      {[](board& x, int i) { x.wr_value(i, 0xdeadbeefUL); }, "deadbeef"},
      {[](board& x, int i) { x.wr_value(i, 12.3456, 3); }, "12.346"},
      {[](board& x, int i) { x.wr_value(i, 0.5, 1); }, "5.0e-01"},
      {[](board& x, int i) { x.wr_value(i, 0.0, 3); }, "0.000e+00"},
      {[](board& x, int i) { x.wr_value(i, -2.5, 1); }, "-2.5"},
      {[](board& x, int i) { x.wr_value(i, 3.14159, "%5.2f"); }, " 3.14"},
      {[](board& x, int i) { x.wr_value(i, "ABCDEFGHIJKL"); }, "ABCDEFGHI"},
  };
  int i = 0;
  for (const auto& c : cases) {
    c.write(b, i);
    EXPECT_TRUE(value_is(i, c.text)) << "cell " << i;
    ++i;
  }
}

TEST_F(Board, UnchangedValuesDrawNothing) {
  board b(1, 13, 9, 1, kX, kY, 0);
  configure(b);
  b.dsp_board();
  EXPECT_TRUE(draws([&] { b.wr_value(0, 5); }));
  EXPECT_FALSE(draws([&] { b.wr_value(0, 5); }));
  // Another kind that reads the same leaves the same pixels; one that reads
  // otherwise (hexadecimal) is drawn.
  EXPECT_FALSE(draws([&] { b.wr_value(0, 5L); }));
  EXPECT_FALSE(draws([&] { b.wr_value(0, static_cast<unsigned char>(5)); }));
  EXPECT_TRUE(draws([&] { b.wr_value(0, 26); }));
  EXPECT_TRUE(draws([&] { b.wr_value(0, static_cast<unsigned char>(26)); }));
  EXPECT_TRUE(value_is(0, "1a"));
  // A measurement that moved below the digits shown draws nothing; one that
  // moves them does.
  EXPECT_TRUE(draws([&] { b.wr_value(0, 1.50, 2); }));
  EXPECT_FALSE(draws([&] { b.wr_value(0, 1.501, 2); }));
  EXPECT_TRUE(draws([&] { b.wr_value(0, 1.506, 2); }));
  EXPECT_TRUE(value_is(0, "1.51"));
  // New colours draw the same text again.
  b.set_color(1, 14, 7);
  EXPECT_TRUE(draws([&] { b.wr_value(0, 1.5061, 2); }));
  EXPECT_TRUE(value_is(0, "1.51", 14));
  b.set_color(1, 15, 7);

  EXPECT_TRUE(draws([&] { b.wr_value(0, "ABCDEFGHIJKL"); }));
  EXPECT_FALSE(draws([&] { b.wr_value(0, "ABCDEFGHIJKL"); }));  // the cut text is what is held
  EXPECT_FALSE(draws([&] { b.wr_value(0, "ABCDEFGHI"); }));
  EXPECT_TRUE(value_is(0, "ABCDEFGHI"));
}

TEST_F(Board, DecimalCountsAndFormats) {
  board b(1, 13, 9, 1, kX, kY, 0);
  configure(b);
  b.dsp_board();
  EXPECT_TRUE(draws([&] { b.wr_value(0, 1.5, 2); }));
  EXPECT_TRUE(value_is(0, "1.50"));
  EXPECT_TRUE(draws([&] { b.wr_value(0, 1.5, 3); }));
  EXPECT_TRUE(value_is(0, "1.500"));
  EXPECT_FALSE(draws([&] { b.wr_value(0, 1.5, 3); }));
  // A negative count keeps the stored one: the same text, nothing drawn.
  EXPECT_FALSE(draws([&] { b.wr_value(0, 1.5, -1); }));
  EXPECT_TRUE(value_is(0, "1.500"));
  EXPECT_FALSE(draws([&] { b.wr_value(0, 1.5, 3); }));
  // The format of the other form is not compared.
  EXPECT_TRUE(draws([&] { b.wr_value(0, 2.0, "%3.2f"); }));
  EXPECT_FALSE(draws([&] { b.wr_value(0, 2.0, "%3.0f"); }));
  EXPECT_TRUE(value_is(0, "2.00"));
  // Shown again, a floating value takes the cell's decimal count.
  b.era_board();
  b.dsp_board();
  EXPECT_TRUE(value_is(0, "2.000"));
}

TEST_F(Board, HiddenBoardStoresValuesAndShowsThemLater) {
  board b(2, 13, 9, 1, kX, kY, 0);
  configure(b);
  EXPECT_FALSE(draws([&] { b.wr_value(0, 42); }));
  EXPECT_FALSE(draws([&] { b.wr_value(1, "lock"); }));
  EXPECT_TRUE(screen::rect_is(0, 0, 639, 479, 0));
  b.dsp_board();
  EXPECT_TRUE(value_is(0, "42"));
  EXPECT_TRUE(value_is(1, "lock"));
  b.era_board();
  EXPECT_TRUE(screen::rect_is(0, 0, 639, 479, 0));
  EXPECT_FALSE(draws([&] { b.wr_value(0, 43); }));
  b.dsp_board();
  EXPECT_TRUE(value_is(0, "43"));
}

TEST_F(Board, ErasedValueStaysHeld) {
  board b(2, 13, 9, 1, kX, kY, 0);
  configure(b);
  b.dsp_board();
  b.wr_value(0, 7);
  b.wr_value(1, 8);
  b.era_all_val();
  EXPECT_TRUE(value_is(0, ""));
  EXPECT_TRUE(value_is(1, ""));
  EXPECT_FALSE(draws([&] { b.wr_value(0, 7); }));
  EXPECT_TRUE(value_is(0, ""));
  b.wr_value(0, 9);
  EXPECT_TRUE(value_is(0, "9"));
  b.era_board();
  EXPECT_FALSE(draws([&] { b.era_val(1); }));  // hidden: nothing to blank
}

TEST_F(Board, LongFloatingTextsBelowOneAreShortenedToTheColumn) {
  const struct {
    int width;
    double value;
    int decimals;
    const char* format;
    const char* text;
  } cases[] = {
      {9, -0.000123456, 4, nullptr, "-1.23e-04"},     // fewer digits in the exponent form
      {9, 0.5, 12, nullptr, "5.000e-01"},
      {9, -0.5, 5, nullptr, "-5.00e-01"},
      {9, -2.5, 8, nullptr, "-2.500000"},             // fewer decimals
      {9, -123456789012.0, 1, nullptr, " -1.2e+11"},  // no decimals left: exponent form, padded
      {8, -1.5e-100, 1, nullptr, " -2e-100"},
      {3, -1e300, 1, nullptr, "-1e"},                 // nothing fits: cut
      {9, 0.5, 0, "%12.2f", "     0.50"},             // a format's padding goes first
      {9, -0.25, 0, "%.8f", "-0.250000"},
      {9, 123456789.5, 3, nullptr, "123456789"},      // 1 or more: cut
  };
  for (const auto& c : cases) {
    board b(1, 4, c.width, 1, 100, 100, 0);
    configure(b);
    b.dsp_board();
    if (c.format)
      b.wr_value(0, c.value, c.format);
    else
      b.wr_value(0, c.value, c.decimals);
    const int value_x = 100 + 10 + 32 + 10;
    EXPECT_EQ(std::string(b.buffer), c.text) << c.value;
    EXPECT_TRUE(screen::text_at(value_x, 100 + 30 + 4, c.text, 15, 1)) << c.value;
  }
}

}  // namespace
