/*
 * Draws filled rectangles and magnified text by writing palette indices into one static 640x480
 * byte array. The setter calls leave colours, fill and text size in one shared Surface, and the
 * drawing calls read them from there when they run. Both bar and text are clipped to the screen,
 * and both raise the generation counter that a presenter compares before it reads the framebuffer.
 * The open flag just answers graphics_open(); the drawing calls do not look at it.
 */
#include "platform/screen/graphics.h"

#include <algorithm>
#include <cstring>

#include "platform/screen/font.h"

namespace platform {
namespace {

constexpr int kVgaDriver = 9;
constexpr int kVgaHiMode = 2;
constexpr int kMaxTextSize = 10;

// All zero at start: kept apart from the settings below so that it lands in
// zero-initialised storage, not as 300 KB of zeros in the program file.
constinit std::array<uint8_t, kScreenWidth * kScreenHeight> pixels{};

struct Surface {
  uint64_t generation = 0;
  bool open = false;
  int colour = 15;
  int background = 0;
  int fill_pattern = 1;
  int fill_colour = 15;
  int text_size = 1;
};

Surface& surface() {
  static Surface s;
  return s;
}

// The mask needs kColours to be a power of two: 17 becomes 1 and -1 becomes 15.
int colour_index(int c) { return c & (kColours - 1); }

void fill(int l, int t, int r, int b, int colour) {
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  l = std::max(l, 0);
  t = std::max(t, 0);
  r = std::min(r, kScreenWidth - 1);
  b = std::min(b, kScreenHeight - 1);
  auto& s = surface();
  ++s.generation;
  // Clamping turns a rectangle wholly off the screen inside out: 700..710 becomes 700..639.
  // Without this test an address outside the array would be formed.
  if (l > r || t > b) return;
  for (int y = t; y <= b; ++y) std::fill_n(&pixels[y * kScreenWidth + l], r - l + 1, static_cast<uint8_t>(colour));
}

void plot(int x, int y, int colour) {
  if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return;
  pixels[y * kScreenWidth + x] = static_cast<uint8_t>(colour);
}

// The boards' text, every pass: a glyph cell wholly on the screen at size 1
// is set row by row. False (nothing drawn) for a cell that is not.
bool plot_glyph(int x, int y, const uint8_t* rows, uint8_t colour) {
  if (x < 0 || y < 0 || x + kGlyphWidth > kScreenWidth || y + kGlyphHeight > kScreenHeight) return false;
  uint8_t* row = pixels.data() + y * kScreenWidth + x;
  // Bits leave at the left until none remain, so a blank row ends at once: 0x18 sets columns 3 and
  // 4. The 0xFF mask is what lets the loop end.
  for (int gy = 0; gy < kGlyphHeight; ++gy, row += kScreenWidth)
    for (unsigned bits = rows[gy], gx = 0; bits; bits = (bits << 1) & 0xFFu, ++gx)
      if (bits & 0x80u) row[gx] = colour;
  return true;
}

}  // namespace

const uint8_t* framebuffer() { return pixels.data(); }

uint8_t pixel(int x, int y) {
  if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return 0;
  return pixels[y * kScreenWidth + x];
}

uint64_t frame_generation() { return surface().generation; }

bool graphics_open() { return surface().open; }

}  // namespace platform

using platform::surface;

void initgraph(int* driver, int* mode, const char* /*path*/) {
  auto& s = surface();
  // The generation is not reset with the rest, so a presenter's remembered value stays comparable
  // over a second initgraph.
  s.open = true;
  s.colour = 15;
  s.background = 0;
  s.fill_pattern = 1;
  s.fill_colour = 15;
  s.text_size = 1;
  platform::fill(0, 0, platform::kScreenWidth - 1, platform::kScreenHeight - 1, 0);
  if (driver) *driver = platform::kVgaDriver;
  if (mode) *mode = platform::kVgaHiMode;
}

void closegraph() { surface().open = false; }

void cleardevice() {
  platform::fill(0, 0, platform::kScreenWidth - 1, platform::kScreenHeight - 1, surface().background);
}

void setbkcolor(int c) { surface().background = platform::colour_index(c); }

void settextstyle(int /*font*/, int /*dir*/, int size) {
  surface().text_size = std::clamp(size, 1, platform::kMaxTextSize);
}

void setcolor(int c) { surface().colour = platform::colour_index(c); }

void setfillstyle(int pattern, int c) {
  surface().fill_pattern = pattern;
  surface().fill_colour = platform::colour_index(c);
}

void bar(int l, int t, int r, int b) {
  const auto& s = surface();
  // Pattern 0 takes the background as it is now, not as it was when setfillstyle was called.
  platform::fill(l, t, r, b, s.fill_pattern == 0 ? s.background : s.fill_colour);
}

void outtextxy(int x, int y, const char* text) {
  if (!text) return;
  auto& s = surface();
  ++s.generation;
  const int k = s.text_size;
  const auto colour = static_cast<uint8_t>(s.colour);
  for (int cx = x; *text; ++text, cx += platform::kGlyphWidth * k) {
    const uint8_t* rows = platform::font_glyph(static_cast<unsigned char>(*text));
    if (!rows) continue;
    if (k == 1 && platform::plot_glyph(cx, y, rows, colour)) continue;
    // Magnified text, and cells cut by a screen edge, go pixel by pixel so that plot can clip
    // them. At size 3 glyph column 2 covers cx + 6 to cx + 8.
    for (int gy = 0; gy < platform::kGlyphHeight; ++gy)
      for (int gx = 0; gx < platform::kGlyphWidth; ++gx)
        if (rows[gy] & (0x80u >> gx))
          for (int dy = 0; dy < k; ++dy)
            for (int dx = 0; dx < k; ++dx) platform::plot(cx + gx * k + dx, y + gy * k + dy, s.colour);
  }
}

int textwidth(const char* text) {
  if (!text) return 0;
  // Counts bytes, drawable or not, as outtextxy advances: "AB" at size 2 is 32 pixels wide.
  return static_cast<int>(std::strlen(text)) * platform::kGlyphWidth * surface().text_size;
}

int textheight(const char* text) {
  if (!text) return 0;
  return platform::kGlyphHeight * surface().text_size;
}
