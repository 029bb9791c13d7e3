// The front panel's pieces: the changed rectangles and their coding, the
// Host and Origin checks, the key names.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/screen/keyboard.h"
#include "web/panel.h"

namespace {

constexpr int W = 640, H = 480;

// Paints the rectangles of `text` into `canvas` as the page does.
void paint(const std::string& text, std::vector<uint8_t>& canvas) {
  // Each line is "x y w h runs". A run is an optional decimal count and a letter, a to p for
  // colours 0 to 15, filling the rectangle row by row. In "32 16 16 16 17am238a" the m lands at
  // offset 17, which is pixel (33, 17) in colour 12, and the runs add up to 256.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    int x, y, w, h;
    std::string runs;
    ASSERT_TRUE(f >> x >> y >> w >> h >> runs) << line;
    int at = 0, count = 0;
    for (char c : runs) {
      if (c >= '0' && c <= '9') {
        count = count * 10 + (c - '0');
        continue;
      }
      ASSERT_GE(c, 'a');
      ASSERT_LE(c, 'p');
      // A letter without digits before it stands for one pixel.
      for (int n = count ? count : 1; n > 0; --n, ++at) {
        // Checked before the write, so a run that is too long stops the painting instead of
        // spilling past its rectangle.
        ASSERT_LT(at, w * h) << line.substr(0, 40);
        canvas[(y + at / w) * W + x + at % w] = static_cast<uint8_t>(c - 'a');
      }
      count = 0;
    }
    EXPECT_EQ(at, w * h) << "a rectangle's runs fill it exactly";
  }
}

TEST(ChangedRects, CarryEveryChangeAndNothingElse) {
  std::vector<uint8_t> now(W * H, 0), shown(W * H, 0), canvas(W * H, 0);
  EXPECT_EQ(web::changed_rects(now.data(), shown.data()), "") << "nothing changed, nothing sent";

  // One pixel: one tile; two tiles side by side: one rectangle; a change
  // at the last row and column (a partial tile at the bottom? 480 = 30 x 16).
  now[17 * W + 33] = 12;
  // Pixel (33, 17) lies in the 16 x 16 tile that starts at (32, 16). Only this header is compared,
  // and the text is never painted, so the pixel is put into canvas by hand further down.
  EXPECT_EQ(web::changed_rects(now.data(), shown.data()).substr(0, 12), "32 16 16 16 ");
  // Columns 15 and 16 fall in neighbouring tiles of the row at y = 96, hence one rectangle 32
  // wide.
  now[100 * W + 15] = 3;
  now[100 * W + 16] = 4;
  now[479 * W + 639] = 15;
  // Neighbouring pixels differ here, which forces runs of length one across 16 tiles.
  for (int x = 200; x < 440; ++x) now[300 * W + x] = static_cast<uint8_t>(x % 16);
  const std::string text = web::changed_rects(now.data(), shown.data());
  EXPECT_NE(text.find("0 96 32 16 "), std::string::npos) << text.substr(0, 200);
  paint(text, canvas);
  canvas[17 * W + 33] = 12;  // sent in the first round
  EXPECT_EQ(canvas, now);
  EXPECT_EQ(shown, now) << "what was sent is what the viewer now holds";
  EXPECT_EQ(web::changed_rects(now.data(), shown.data()), "");
}

TEST(ChangedRects, AWholeScreenFromNothing) {
  // 0xFF is no colour from 0 to 15, so every pixel counts as changed, and 0xEE in canvas would
  // betray one left unpainted.
  std::vector<uint8_t> now(W * H), shown(W * H, 0xFF), canvas(W * H, 0xEE);
  for (int i = 0; i < W * H; ++i) now[i] = static_cast<uint8_t>((i / 7 + i / W) % 16);
  paint(web::changed_rects(now.data(), shown.data()), canvas);
  EXPECT_EQ(canvas, now);
}

TEST(HostServed, NumbersAndOwnNamesOnly) {
  const struct {
    const char* host;
    bool served;
  } cases[] = {
      {"127.0.0.1:8080", true}, {"127.0.0.1", true},       {"192.168.1.20:80", true}, {"[::1]:8080", true},
      {"[::1]", true},          {"localhost:9", true},     {"LocalHost", true},       {"evil.example:8080", false},
      {"127.0.0.1.evil.example:8080", false},              {"localhost.evil.example", false},
      {"[::1", false},          {"[::1]x", false},         {"[nonsense]:1", false},   {"", false},
      {":8080", false},
  };
  // The whole host has to match, with or without a port: a served name or number that merely
  // begins a longer name is refused, as are broken brackets and a port alone.
  for (const auto& c : cases) EXPECT_EQ(web::host_served(c.host), c.served) << c.host;
}

TEST(SameOrigin, OnlyThePageItself) {
  const struct {
    const char* origin;
    const char* host;
    const char* site;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", "same-origin", true},
      {"", "127.0.0.1:8080", "", true},  // a client that is no page: curl, a script
      {"", "127.0.0.1:8080", "none", true},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", "", false},
      {"http://evil.example", "127.0.0.1:8080", "", false},
      {"null", "127.0.0.1:8080", "", false},
      {"https://127.0.0.1:8080", "127.0.0.1:8080", "", false},
      {"", "127.0.0.1:8080", "cross-site", false},
      {"", "127.0.0.1:8080", "same-site", false},
      {"http://127.0.0.1:8080", "127.0.0.1:8080", "cross-site", false},
  };
  for (const auto& c : cases) EXPECT_EQ(web::same_origin(c.origin, c.host, c.site), c.allowed) << c.origin << " " << c.site;
}

TEST(KeyBytes, TheKeyScriptsNamesAndOneCharacter) {
  using platform::scan::kUp;
  // Extended keys are a 0 byte followed by a scan code, so the string needs an explicit length or
  // it would end at the 0.
  EXPECT_EQ(web::key_bytes("Up"), std::string("\0", 1) + static_cast<char>(kUp));
  EXPECT_EQ(web::key_bytes("enter"), "\r");
  EXPECT_EQ(web::key_bytes("Esc"), "\x1b");
  EXPECT_EQ(web::key_bytes("Backspace"), "\b");
  EXPECT_EQ(web::key_bytes("F2"), std::string("\0\x3c", 2));
  EXPECT_EQ(web::key_bytes("7"), "7");
  EXPECT_EQ(web::key_bytes("#"), "#");
  EXPECT_EQ(web::key_bytes(" "), " ");
  // One call takes one key, so lists, script lines and unknown names give the empty string, which
  // no accepted key produces.
  for (const char* bad : {"", "Up Down", "NoSuchKey", "\x01", "\xff", "key Up", "Up\nquit", "Enterrrrrrrrrrrrrrrrrr"})
    EXPECT_EQ(web::key_bytes(bad), "") << bad;
}

}  // namespace
