// Build-time converter: reads a PSF1 console font (gzip-compressed, with a
// unicode table) and writes the 8x8 glyphs of printable ASCII 0x20..0x7E as a
// C++ table, so the tool needs no font file at run time.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kPsf1Magic0 = 0x36;
constexpr uint8_t kPsf1Magic1 = 0x04;
constexpr uint8_t kMode512 = 0x01;
constexpr uint8_t kModeHasTab = 0x02;
constexpr uint16_t kSeparator = 0xFFFF;
constexpr uint16_t kSequenceStart = 0xFFFE;

bool read_gz(const char* path, std::vector<uint8_t>& out) {
  gzFile f = gzopen(path, "rb");
  if (!f) return false;
  std::array<uint8_t, 4096> chunk{};
  int n = 0;
  while ((n = gzread(f, chunk.data(), chunk.size())) > 0) out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  const bool ok = n == 0;
  gzclose(f);
  return ok;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "psf2cpp: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: psf2cpp FONT.psf.gz OUTPUT.inc");
  std::vector<uint8_t> psf;
  if (!read_gz(argv[1], psf)) return fail(std::string("cannot read ") + argv[1]);
  if (psf.size() < 4 || psf[0] != kPsf1Magic0 || psf[1] != kPsf1Magic1) return fail("not a PSF1 font");
  const uint8_t mode = psf[2];
  const unsigned height = psf[3];
  if (height != 8) return fail("expected an 8-pixel-high font, found " + std::to_string(height));
  if (!(mode & kModeHasTab)) return fail("the font has no unicode table");
  const unsigned glyphs = (mode & kMode512) ? 512 : 256;
  const std::size_t table_at = 4 + glyphs * height;
  if (psf.size() < table_at) return fail("font file is truncated");

  // glyph_of[c] = glyph index whose unicode list names code point c (first wins).
  std::array<int, 128> glyph_of{};
  glyph_of.fill(-1);
  std::size_t pos = table_at;
  for (unsigned g = 0; g < glyphs; ++g) {
    bool in_sequence = false;
    while (true) {
      if (pos + 2 > psf.size()) return fail("unicode table is truncated");
      const uint16_t u = static_cast<uint16_t>(psf[pos] | (psf[pos + 1] << 8));
      pos += 2;
      if (u == kSeparator) break;
      if (u == kSequenceStart) in_sequence = true;
      if (!in_sequence && u < glyph_of.size() && glyph_of[u] < 0) glyph_of[u] = static_cast<int>(g);
    }
  }

  std::string text =
      "// Generated from the console font at build time; do not edit.\n"
      "// Glyphs of 0x20..0x7E, 8 rows each, bit 7 = leftmost pixel.\n";
  for (unsigned c = 0x20; c <= 0x7E; ++c) {
    if (glyph_of[c] < 0) return fail("no glyph for character " + std::to_string(c));
    const uint8_t* rows = &psf[4 + static_cast<std::size_t>(glyph_of[c]) * height];
    char line[96];
    std::snprintf(line, sizeof line, "{{0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x}},  // 0x%02x\n",
                  rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7], c);
    text += line;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail(std::string("cannot write ") + argv[2]);
  return 0;
}
