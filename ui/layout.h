// Arithmetic the panel, the board and the box share: a grid's extent along
// one axis and where a title centred over a width starts.
#pragma once
#include <cstdint>
#include <cstring>

namespace ui {

// near margin + n cells + the n - 1 gaps between them + far margin.
constexpr int16_t grid_extent(int near, int n, int cell, int gap, int far) {
  return static_cast<int16_t>(near + n * cell + (n - 1) * gap + far);
}

// Left edge of a title centred over [left, left + width); a title wider than
// that starts at the left edge.
inline int16_t centred_title_x(int left, int width, const char* title, int char_w) {
  const int w = static_cast<int>(std::strlen(title)) * char_w;
  return static_cast<int16_t>(w > width ? left : left + (width - w) / 2);
}

}  // namespace ui
