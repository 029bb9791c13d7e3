// Pixel checks for tests: what the screen shows, compared with text rendered
// by the same 8x8 font into a scratch buffer, or with a fill colour. Works on
// the live framebuffer and on screenshots read back with platform::load_png.
//
//   EXPECT_TRUE(screen::text_at(38, 136, " File", 0, 3));       // black on cyan
//   EXPECT_TRUE(screen::rect_is(30, 100, 126, 339, 7));         // light grey face
//   auto at = screen::find_text(shot, "Status", 0, 7);         // where is it?
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen/font.h"
#include "platform/screen/graphics.h"
#include "platform/screen/png.h"

namespace screen {

// A PNG the run wrote (a shot or a picture), as palette indices; a failed
// load is a test failure and an empty image.
inline platform::IndexedImage load(const std::string& path) {
  platform::IndexedImage image;
  std::string error;
  EXPECT_TRUE(platform::load_png(path, &image, &error)) << path << ": " << error;
  return image;
}

// Reads a pixel; x and y inside the surface.
using Pixels = std::function<uint8_t(int x, int y)>;

inline Pixels live() {
  return [](int x, int y) { return platform::pixel(x, y); };
}

inline Pixels of(const platform::IndexedImage& image) {
  return [&image](int x, int y) { return image.at(x, y); };
}

inline int width_of(const platform::IndexedImage* image) { return image ? image->width : platform::kScreenWidth; }
inline int height_of(const platform::IndexedImage* image) { return image ? image->height : platform::kScreenHeight; }

// text in colour c over colour f: 8 x len pixels wide, 8 high.
struct Rendered {
  int width = 0;
  int height = platform::kGlyphHeight;
  std::vector<uint8_t> px;
  uint8_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

inline Rendered render_text(const std::string& text, int c, int f) {
  Rendered r;
  r.width = static_cast<int>(text.size()) * platform::kGlyphWidth;
  r.px.assign(static_cast<std::size_t>(r.width) * r.height, static_cast<uint8_t>(f));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const uint8_t* rows = platform::font_glyph(static_cast<unsigned char>(text[i]));
    if (!rows) continue;
    for (int y = 0; y < platform::kGlyphHeight; ++y)
      for (int x = 0; x < platform::kGlyphWidth; ++x)
        if (rows[y] & (0x80u >> x)) r.px[y * r.width + static_cast<int>(i) * platform::kGlyphWidth + x] = static_cast<uint8_t>(c);
  }
  return r;
}

namespace detail {

inline std::string dump(const Pixels& get, int x, int y, int w, int h, int max_w, int max_h) {
  std::ostringstream out;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const int px = x + i, py = y + j;
      out << (px < 0 || py < 0 || px >= max_w || py >= max_h ? '?' : "0123456789abcdef"[get(px, py) & 15]);
    }
    out << '\n';
  }
  return out.str();
}

inline bool matches(const Pixels& get, const Rendered& r, int x, int y) {
  for (int j = 0; j < r.height; ++j)
    for (int i = 0; i < r.width; ++i)
      if (get(x + i, y + j) != r.at(i, j)) return false;
  return true;
}

inline ::testing::AssertionResult text_at(const Pixels& get, int max_w, int max_h, int x, int y,
                                          const std::string& text, int c, int f) {
  const Rendered r = render_text(text, c, f);
  if (x < 0 || y < 0 || x + r.width > max_w || y + r.height > max_h)
    return ::testing::AssertionFailure() << "\"" << text << "\" at (" << x << ", " << y << ") is off the screen";
  if (matches(get, r, x, y)) return ::testing::AssertionSuccess();
  std::ostringstream want;
  for (int j = 0; j < r.height; ++j) {
    for (int i = 0; i < r.width; ++i) want << "0123456789abcdef"[r.at(i, j) & 15];
    want << '\n';
  }
  return ::testing::AssertionFailure() << "\"" << text << "\" in colour " << c << " over " << f << " not at (" << x
                                       << ", " << y << ")\nexpected:\n"
                                       << want.str() << "found:\n"
                                       << dump(get, x, y, r.width, r.height, max_w, max_h);
}

inline ::testing::AssertionResult rect_is(const Pixels& get, int max_w, int max_h, int l, int t, int r, int b,
                                          int colour) {
  if (l < 0 || t < 0 || r >= max_w || b >= max_h || l > r || t > b)
    return ::testing::AssertionFailure() << "rectangle (" << l << ", " << t << ")-(" << r << ", " << b
                                         << ") is not on the screen";
  for (int y = t; y <= b; ++y)
    for (int x = l; x <= r; ++x)
      if (get(x, y) != colour)
        return ::testing::AssertionFailure() << "rectangle (" << l << ", " << t << ")-(" << r << ", " << b
                                             << ") should be colour " << colour << " but (" << x << ", " << y
                                             << ") is " << int{get(x, y)};
  return ::testing::AssertionSuccess();
}

}  // namespace detail

// The text drawn with its first cell's top-left corner at (x, y) in colour c,
// the rest of its cells' pixels in colour f.
inline ::testing::AssertionResult text_at(int x, int y, const std::string& text, int c, int f) {
  return detail::text_at(live(), platform::kScreenWidth, platform::kScreenHeight, x, y, text, c, f);
}
inline ::testing::AssertionResult text_at(const platform::IndexedImage& image, int x, int y, const std::string& text,
                                          int c, int f) {
  return detail::text_at(of(image), image.width, image.height, x, y, text, c, f);
}

// Every pixel of (l, t)-(r, b), both corners inclusive, in colour.
inline ::testing::AssertionResult rect_is(int l, int t, int r, int b, int colour) {
  return detail::rect_is(live(), platform::kScreenWidth, platform::kScreenHeight, l, t, r, b, colour);
}
inline ::testing::AssertionResult rect_is(const platform::IndexedImage& image, int l, int t, int r, int b,
                                          int colour) {
  return detail::rect_is(of(image), image.width, image.height, l, t, r, b, colour);
}

// Pixels of colour in (l, t)-(r, b), clipped to the surface.
inline int count(int l, int t, int r, int b, int colour) {
  int n = 0;
  for (int y = std::max(t, 0); y <= std::min(b, platform::kScreenHeight - 1); ++y)
    for (int x = std::max(l, 0); x <= std::min(r, platform::kScreenWidth - 1); ++x)
      if (platform::pixel(x, y) == colour) ++n;
  return n;
}

// Top-left corner of the first place (row by row) where the text stands in
// colour c over f; nullopt when it is nowhere.
inline std::optional<std::pair<int, int>> find_text(const Pixels& get, int max_w, int max_h, const std::string& text,
                                                    int c, int f) {
  const Rendered r = render_text(text, c, f);
  for (int y = 0; y + r.height <= max_h; ++y)
    for (int x = 0; x + r.width <= max_w; ++x)
      if (detail::matches(get, r, x, y)) return std::make_pair(x, y);
  return std::nullopt;
}
inline std::optional<std::pair<int, int>> find_text(const std::string& text, int c, int f) {
  return find_text(live(), platform::kScreenWidth, platform::kScreenHeight, text, c, f);
}
inline std::optional<std::pair<int, int>> find_text(const platform::IndexedImage& image, const std::string& text,
                                                    int c, int f) {
  return find_text(of(image), image.width, image.height, text, c, f);
}

// The text of `cells` character cells from (x, y) drawn in colour c over f,
// read back glyph by glyph; a cell that is no printable character in those
// colours reads as '?'. For checking whole lines whose figures vary.
inline std::string read_text(const Pixels& get, int max_w, int max_h, int x, int y, int cells, int c, int f) {
  std::string out;
  for (int i = 0; i < cells; ++i) {
    const int cx = x + i * platform::kGlyphWidth;
    char got = '?';
    if (cx >= 0 && y >= 0 && cx + platform::kGlyphWidth <= max_w && y + platform::kGlyphHeight <= max_h)
      for (int ch = 32; ch < 127; ++ch)
        if (detail::matches(get, render_text(std::string(1, static_cast<char>(ch)), c, f), cx, y)) {
          got = static_cast<char>(ch);
          break;
        }
    out += got;
  }
  return out;
}
inline std::string read_text(int x, int y, int cells, int c, int f) {
  return read_text(live(), platform::kScreenWidth, platform::kScreenHeight, x, y, cells, c, f);
}
inline std::string read_text(const platform::IndexedImage& image, int x, int y, int cells, int c, int f) {
  return read_text(of(image), image.width, image.height, x, y, cells, c, f);
}

// A picture of the region for failure messages (one hex digit per pixel).
inline std::string dump(int x, int y, int w, int h) {
  return detail::dump(live(), x, y, w, h, platform::kScreenWidth, platform::kScreenHeight);
}

}  // namespace screen
