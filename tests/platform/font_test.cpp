/*
 * Checks the 8x8 screen font and the program that converts font files. The first tests turn glyph
 * bytes into text pictures and compare those. The Converter tests build a small gzipped PSF1 font
 * in a scratch folder, run the program named by DMT_PSF2CPP on it through the shell, and search
 * the text that comes back: the generated table on success, the error output on failure. A font
 * must be written before it is converted, and both steps share the fixture's folder.
 */
#include "platform/screen/font.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Draws a glyph as eight lines of '#' and '.', so a failed comparison prints the two shapes. It
// reads eight bytes from `g` without a null check, so callers pass only characters that have a
// glyph.
std::string rows_of(const uint8_t* g) {
  std::string art;
  for (int y = 0; y < 8; ++y) {
    // The highest bit is the leftmost pixel: 0x38 is 00111000 and gives "..###...".
    for (int x = 0; x < 8; ++x) art += (g[y] & (0x80 >> x)) ? '#' : '.';
    art += '\n';
  }
  return art;
}

// 'A' is lopsided both ways, so a mirrored bit order or a reversed row order would change its
// picture.
TEST(Font, LettersLookLikeTheConsoleFont) {
  EXPECT_EQ(rows_of(platform::font_glyph('A')),
            "..###...\n"
            ".##.##..\n"
            "##...##.\n"
            "#######.\n"
            "##...##.\n"
            "##...##.\n"
            "##...##.\n"
            "........\n");
  // The entry cursor is an underscore: its pixels are the bottom row only.
  EXPECT_EQ(rows_of(platform::font_glyph('_')),
            "........\n........\n........\n........\n"
            "........\n........\n........\n########\n");
}

TEST(Font, EveryPrintableCharacterHasItsOwnGlyph) {
  for (int a = 0x21; a <= 0x7E; ++a) {
    // ASSERT rather than EXPECT: a null glyph has to stop the test before rows_of reads through
    // it.
    ASSERT_NE(platform::font_glyph(static_cast<unsigned char>(a)), nullptr);
    EXPECT_NE(rows_of(platform::font_glyph(static_cast<unsigned char>(a))), rows_of(platform::font_glyph(' ')))
        << "character " << a << " is blank";
    // Starting below `a` compares each pair once and never a character with itself.
    for (int b = 0x21; b < a; ++b)
      EXPECT_NE(rows_of(platform::font_glyph(static_cast<unsigned char>(a))),
                rows_of(platform::font_glyph(static_cast<unsigned char>(b))))
          << "characters " << a << " and " << b;
  }
  // 0x1F and 0x7F sit just outside the range from space to '~'; 0xC4 stands for the bytes above
  // ASCII.
  EXPECT_EQ(platform::font_glyph(0x1F), nullptr);
  EXPECT_EQ(platform::font_glyph(0x7F), nullptr);
  EXPECT_EQ(platform::font_glyph(0xC4), nullptr);
}

// A small PSF1 font: 256 glyphs, glyph g's rows all equal g, and a unicode
// table that does not follow the glyph order.
class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("psf2cpp-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Low byte first, the order PSF1 uses: 0xFFFE is stored as FE, FF.
  static void put16(std::vector<uint8_t>& v, uint16_t u) {
    v.push_back(static_cast<uint8_t>(u));
    v.push_back(static_cast<uint8_t>(u >> 8));
  }

  // table[g] lists the code points of glyph g; a 0xFFFE entry starts a sequence.
  std::string write_font(const std::string& name, uint8_t height, const std::vector<std::vector<uint16_t>>& table,
                         bool with_table = true, std::pair<uint8_t, uint8_t> magic = {0x36, 0x04}) {
    // The four-byte header: two magic bytes, the mode with its table flag, and the glyph height.
    std::vector<uint8_t> psf{magic.first, magic.second, static_cast<uint8_t>(with_table ? 0x02 : 0x00), height};
    for (int g = 0; g < 256; ++g)
      for (int r = 0; r < height; ++r) psf.push_back(static_cast<uint8_t>(g));
    if (with_table)
      for (int g = 0; g < 256; ++g) {
        // `table` may be shorter than 256. Glyphs past its end still get their 0xFFFF terminator,
        // because the position of a list is what ties it to its glyph.
        if (g < static_cast<int>(table.size()))
          for (uint16_t u : table[g]) put16(psf, u);
        put16(psf, 0xFFFF);
      }
    const std::string path = (dir_ / (name + ".psf.gz")).string();
    gzFile f = gzopen(path.c_str(), "wb");
    gzwrite(f, psf.data(), static_cast<unsigned>(psf.size()));
    // Closing flushes the compressed data, so the file is complete before its path is handed to
    // the converter.
    gzclose(f);
    return path;
  }

  // Returns the raw status of std::system, which callers only compare with zero. That status also
  // decides which file fills `output`.
  int run(const std::string& font, std::string* output) {
    const std::string out = (dir_ / "glyphs.inc").string();
    const std::string cmd = std::string(DMT_PSF2CPP) + " " + font + " " + out + " 2>" + (dir_ / "err").string();
    const int status = std::system(cmd.c_str());
    std::ifstream in(status == 0 ? out : (dir_ / "err").string());
    std::stringstream text;
    text << in.rdbuf();
    *output = text.str();
    return status;
  }

  fs::path dir_;
};

TEST_F(Converter, MapsAsciiThroughTheUnicodeTable) {
  std::vector<std::vector<uint16_t>> table(256);
  // Printable ASCII lives at glyphs 100.. in reverse order.
  for (int c = 0x20; c <= 0x7E; ++c) table[100 + (0x7E - c)].push_back(static_cast<uint16_t>(c));
  // Earlier glyph 7 names 'A' only inside a sequence: ignored. Glyph 250 names 'B' again: the first wins.
  table[7] = {0x0391, 0xFFFE, 'A', 0x0301};
  table[250] = {'B'};
  std::string text;
  ASSERT_EQ(run(write_font("shuffled", 8, table), &text), 0) << text;
  auto row = [&](int c) {
    char needle[16];
    std::snprintf(needle, sizeof needle, "// 0x%02x", c);
    const auto at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    // On the first line rfind finds no newline and returns npos; adding 1 wraps it to 0, the start
    // of the text.
    const auto start = text.rfind('\n', at) + 1;
    return text.substr(start, at - start);
  };
  // The generated row for a glyph whose eight bytes all equal `g`. 'A' is 65, so its glyph is 100
  // + 126 - 65 = 161 and the row repeats 0xa1.
  auto expected = [](int g) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", g);
    std::string r = "{{";
    for (int i = 0; i < 8; ++i) r += std::string(hex) + (i < 7 ? "," : "");
    return r + "}},  ";
  };
  EXPECT_EQ(row('A'), expected(100 + 0x7E - 'A'));
  EXPECT_EQ(row('B'), expected(100 + 0x7E - 'B'));
  EXPECT_EQ(row(' '), expected(100 + 0x7E - ' '));
  EXPECT_EQ(row('~'), expected(100));
}

// Starts from a font that maps every printable character to the glyph of the same number, then
// spoils one thing per case. The fonts are all written before the first run, so each needs its own
// file name.
TEST_F(Converter, RefusesFontsItCannotUse) {
  std::vector<std::vector<uint16_t>> full(256);
  for (int c = 0x20; c <= 0x7E; ++c) full[c].push_back(static_cast<uint16_t>(c));
  std::vector<std::vector<uint16_t>> no_tilde = full;
  no_tilde['~'].clear();
  struct Case {
    const char* what;
    std::string font;
    const char* message;
  } cases[] = {
      {"16 rows", write_font("tall", 16, full), "8-pixel"},
      {"no unicode table", write_font("plain", 8, full, false), "unicode table"},
      {"no glyph for ~", write_font("short", 8, no_tilde), "126"},
      {"missing file", (dir_ / "absent.psf.gz").string(), "cannot read"},
      // A whole font behind another format's magic (PSF2's first bytes), or either byte wrong.
      {"PSF2 magic", write_font("psf2", 8, full, true, {0x72, 0xB5}), "not a PSF1 font"},
      {"first byte wrong", write_font("first", 8, full, true, {0x37, 0x04}), "not a PSF1 font"},
      {"second byte wrong", write_font("second", 8, full, true, {0x36, 0x05}), "not a PSF1 font"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_NE(run(c.font, &text), 0) << c.what;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
  }
}

}  // namespace
