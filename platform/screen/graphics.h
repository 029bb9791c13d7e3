// The BGI-style graphics surface the tool draws on: a 640x480 framebuffer of
// palette indices 0..15 with the standard 16 EGA/VGA colours and the 8x8 font.
// Whatever presents it (the window, a screenshot) reads the framebuffer.
#pragma once
#include <array>
#include <cstdint>
#include <string>


// ---- The calls the tool makes (global namespace, BGI names) ----

// Opens the surface: clears it to 0 and resets colours and text style. Sets
// *driver and *mode (when given) to the VGA 640x480 16-colour values; path is
// not used (no driver files are needed).
void initgraph(int* driver, int* mode, const char* path);
// Leaves graphics mode; the framebuffer keeps its last picture.
void closegraph();
// Fills the whole surface with the background colour.
void cleardevice();
// Background colour for cleardevice.
void setbkcolor(int c);
// font and direction: only the default 8x8 font, drawn horizontally; size 0
// or 1 is the plain font, 2..10 magnify each pixel to size x size.
void settextstyle(int font, int dir, int size);
// Colour of the texts drawn afterwards.
void setcolor(int c);
// Fill for the bars drawn afterwards: pattern 0 fills with the background
// colour, every other pattern fills solid in colour c.
void setfillstyle(int pattern, int c);
// A filled rectangle, both corners inclusive, clipped to the surface.
void bar(int l, int t, int r, int b);
// Text with the top-left corner of its first character cell at (x, y); only
// glyph pixels are set. Bytes outside printable ASCII take a cell and draw nothing.
void outtextxy(int x, int y, const char* text);
int textwidth(const char* text);
int textheight(const char* text);

namespace platform {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;
inline constexpr int kColours = 16;

// The palette as 0xRRGGBB.
inline constexpr std::array<uint32_t, kColours> kPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// Row-major, kScreenWidth x kScreenHeight palette indices.
const uint8_t* framebuffer();
// Index at (x, y); 0 outside the surface.
uint8_t pixel(int x, int y);
// Bumped by every call that may have changed pixels; a presenter compares it
// with the value it last showed.
uint64_t frame_generation();
// True between initgraph and closegraph.
bool graphics_open();

}  // namespace platform
