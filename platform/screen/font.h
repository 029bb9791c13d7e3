// The 8x8 screen font (printable ASCII), taken from the console font at build time.
#pragma once
#include <cstdint>

namespace platform {

inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 8;

// The 8 rows of character c's glyph, bit 7 = leftmost pixel; nullptr for a
// byte outside 0x20..0x7E (such bytes occupy a cell and draw nothing).
const uint8_t* font_glyph(unsigned char c);

}  // namespace platform
