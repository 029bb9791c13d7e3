/*
 * Looks up a glyph's rows in a table built into the program, indexed by character code less 0x20:
 * 'A' (0x41) is entry 33.
 */
#include "platform/screen/font.h"

#include <array>

namespace platform {
namespace {

constexpr unsigned kFirst = 0x20;
constexpr unsigned kLast = 0x7E;

constexpr std::array<std::array<uint8_t, 8>, kLast - kFirst + 1> kGlyphs = {{
#include "font8x8_glyphs.inc"
}};

}  // namespace

const uint8_t* font_glyph(unsigned char c) {
  if (c < kFirst || c > kLast) return nullptr;
  return kGlyphs[c - kFirst].data();
}

}  // namespace platform
