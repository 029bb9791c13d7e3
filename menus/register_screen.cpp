#include "menus/register_screen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "charts/plot.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "menus/menu_common.h"
#include "monitor/recovery.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "stv0299/readback.h"
#include "ui/panel.h"

namespace {

namespace colour = charts::colour;

constexpr int kEnter = 13;
constexpr int kEsc = 27;
constexpr int kF3 = platform::scan::kF1 + 2;

constexpr int kCount = stv0299_reg_count;
constexpr int kRows = 18;  // registers per column; three columns hold all 53

// Rows 0..63 stay free: the caution lines of the recovery stand there.
constexpr int kTitleY = 70;
constexpr int kHeadY = 88;
// The 18th row starts at 102 + 17 * 12 = 306 and its bar ends at 315, clear of the detail block
// that begins at 330.
constexpr int kGridY = 102;
constexpr int kRowH = 12;
constexpr int kColumnX[] = {8, 220, 432};
constexpr int kNameDx = 40, kShadowDx = 128, kChipDx = 168, kCellW = 196;
constexpr int kDetailY = 330;
constexpr int kFieldY = kDetailY + 30;
constexpr int kFieldH = 11;
constexpr int kLegendY = 446;
constexpr int kNoteY = 457;
constexpr int kHelpY = 470;

constexpr int kDiffColour = colour::yellow;       // the caution colour
constexpr int kReadOnlyColour = colour::dark_grey;
constexpr int kPickBack = colour::blue;

// The mask keeps the result at two digits even for a value outside a byte: 300 gives 2C.
std::string hex2(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

std::string upper(const char* s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string reg_name(int sub) {
  const char* n = s0299::register_at(sub).name;
  return *n ? n : "-";
}

void clear(int left, int top, int right, int bottom) {
  setfillstyle(1, colour::black);
  bar(left, top, right, bottom);
}

void text(int x, int y, const std::string& s, int c) { charts::text(x, y, s, c); }

void line(int y, const std::string& s, int c) {
  clear(0, y - 1, platform::kScreenWidth - 1, y + 8);
  text(8, y, s, c);
}

int remembered = 0;  // the highlighted register of the last visit

// One reading of both register sets and the state of the display. current stays within 0..52, and
// the bytes in chip count only while chip_ok is true.
struct Screen {
  s0299::RegisterBytes shadow{};
  s0299::RegisterBytes chip{};
  bool chip_ok = false;
  int current = 0;

  void read_chip() {
    shadow = s0299::shadow_bytes();
    chip_ok = s0299::chip_bytes(chip) == 0;
  }

  // False for every register when the chip gave no answer, so leftover chip bytes are never marked
  // or counted as differences.
  bool differs(int sub) const { return chip_ok && s0299::differs(sub, shadow, chip); }

  int difference_count() const {
    int n = 0;
    for (int i = 0; i < kCount; ++i) n += differs(i);
    return n;
  }

  void draw_title() const {
    clear(0, kTitleY - 1, platform::kScreenWidth - 1, kTitleY + 8);
    char t[64];
    std::snprintf(t, sizeof t, "Registers of the demodulator at 0x%02X", static_cast<unsigned>(demod_adr));
    text(8, kTitleY, t, colour::white);
    const int n = difference_count();
    std::string status;
    int c;
    // Tested before the count: without an answer the count is 0 too and would read as equality.
    if (!chip_ok) {
      status = "chip: no answer", c = colour::light_red;
    } else if (n == 0) {
      status = "chip = shadow", c = colour::light_green;
    } else {
      status = std::to_string(n) + (n == 1 ? " register differs" : " registers differ"), c = kDiffColour;
    }
    text(platform::kScreenWidth - 8 - textwidth(status.c_str()), kTitleY, status, c);
  }

  void draw_heads() const {
    for (int x : kColumnX) {
      text(x, kHeadY, "adr", colour::light_grey);
      text(x + kNameDx, kHeadY, "name", colour::light_grey);
      text(x + kShadowDx - 4, kHeadY, "shad", colour::light_grey);
      text(x + kChipDx - 8, kHeadY, "chip", colour::light_grey);
    }
  }

  // Register 40 goes to column 40 / 18 = 2 and row 40 % 18 = 4, which is x 432, y 102 + 4 * 12 =
  // 150. The bar behind it repaints the whole cell, so a cell that loses the highlight needs no
  // separate erasing.
  void draw_cell(int sub) const {
    const int x = kColumnX[sub / kRows], y = kGridY + (sub % kRows) * kRowH;
    const bool picked = sub == current;
    const bool ro = s0299::register_at(sub).read_only;
    setfillstyle(1, picked ? kPickBack : colour::black);
    bar(x - 4, y - 2, x + kCellW - 5, y + 9);
    const int c = ro ? (picked ? colour::light_grey : kReadOnlyColour) : colour::white;
    char adr[8];
    std::snprintf(adr, sizeof adr, "0x%02X", sub);
    text(x, y, adr, c);
    text(x + kNameDx, y, reg_name(sub), c);
    text(x + kShadowDx, y, hex2(shadow[static_cast<std::size_t>(sub)]), c);
    text(x + kChipDx, y, chip_ok ? hex2(chip[static_cast<std::size_t>(sub)]) : "--", differs(sub) ? kDiffColour : c);
  }

  // The highlighted register: its bytes, and each field of the map by name.
  void draw_detail() const {
    clear(0, kDetailY - 1, platform::kScreenWidth - 1, kLegendY - 3);
    const s0299::Register& r = s0299::register_at(current);
    const int sh = shadow[static_cast<std::size_t>(current)], ch = chip[static_cast<std::size_t>(current)];
    char head[64];
    std::snprintf(head, sizeof head, "0x%02X %s   shadow 0x%s   chip 0x%s", current, reg_name(current).c_str(),
                  hex2(sh).c_str(), chip_ok ? hex2(ch).c_str() : "--");
    text(8, kDetailY, head, colour::white);
    const int say_x = 8 + textwidth(head) + 24;
    if (r.read_only)
      text(say_x, kDetailY, *r.name ? "read-only: the chip's own byte" : "read-only: never written", colour::light_grey);
    else if (differs(current))
      text(say_x, kDetailY, "differs: Enter writes the shadow", kDiffColour);
    if (r.fields.empty()) {
      text(16, kFieldY, "no named fields", colour::light_grey);
      return;
    }
    text(16, kFieldY - 14, "field", colour::light_grey);
    text(136, kFieldY - 14, "bits", colour::light_grey);
    text(192, kFieldY - 14, "shadow", colour::light_grey);
    text(256, kFieldY - 14, "chip", colour::light_grey);
    int y = kFieldY;
    for (const s0299::Field& f : r.fields) {
      char bits[8];
      if (f.hi == f.lo) std::snprintf(bits, sizeof bits, "%d", f.hi);
      else std::snprintf(bits, sizeof bits, "%d:%d", f.hi, f.lo);
      char sv[8], cv[8];
      std::snprintf(sv, sizeof sv, "%X", f.value(static_cast<uint8_t>(sh)));
      std::snprintf(cv, sizeof cv, "%X", f.value(static_cast<uint8_t>(ch)));
      // Asking differs(current) first keeps the fields of a read-only register, or of a chip that
      // did not answer, out of the caution colour even when the bits are unequal.
      const bool field_differs = differs(current) && f.value(static_cast<uint8_t>(sh)) != f.value(static_cast<uint8_t>(ch));
      text(16, y, upper(f.name), colour::white);
      text(136, y, bits, colour::light_grey);
      text(192, y, sv, colour::white);
      text(256, y, chip_ok ? cv : "--", field_differs ? kDiffColour : colour::white);
      y += kFieldH;
    }
  }

  // Leaves the note line at kNoteY alone, so a note survives a refresh.
  void draw_all() const {
    draw_title();
    draw_heads();
    for (int i = 0; i < kCount; ++i) draw_cell(i);
    draw_detail();
    clear(0, kLegendY - 1, platform::kScreenWidth - 1, kLegendY + 8);
    text(8, kLegendY, "grey: read-only, the chip's own", kReadOnlyColour);
    text(336, kLegendY, "yellow: chip differs from shadow", kDiffColour);
    line(kHelpY, "Up/Down/PgUp/PgDn: move   R: read   Enter: write   W: write all   Esc: back", colour::light_grey);
  }

  std::string last_note;
  int last_note_colour = colour::light_grey;
  void note(const std::string& s, int c = colour::light_grey) {
    last_note = s;
    last_note_colour = c;
    line(kNoteY, s, c);
  }

  // Everything again, over whatever was drawn across the screen.
  void redraw() {
    cleardevice();
    er_dsp_again();
    draw_all();
    if (!last_note.empty()) line(kNoteY, last_note, last_note_colour);
  }

  // A target beyond the ends is clamped: a column up from 5 gives -13 and so 0, a column down from
  // 40 gives 58 and so 52. current changes before the old cell is drawn, which is what takes its
  // highlight away.
  void move_to(int sub) {
    const int before = current;
    current = std::clamp(sub, 0, kCount - 1);
    draw_cell(before);
    draw_cell(current);
    draw_detail();
  }

  // Reads the chip again and shows what it holds now.
  void refresh() {
    read_chip();
    draw_all();
  }

  void write_current() {
    const s0299::Register& r = s0299::register_at(current);
    if (r.read_only) {
      note("0x" + hex2(current) + " " + reg_name(current) + " is read-only: nothing written");
      return;
    }
    // The write is tried even when the bytes agree or the last read failed. Its result is kept
    // until after the refresh, whose new reading shows what the chip then holds.
    const bool sent = s0299::write_from_shadow(current) == 0;
    refresh();
    note(sent ? "0x" + hex2(current) + " " + reg_name(current) + " written from the shadow: 0x" + hex2(shadow[static_cast<std::size_t>(current)])
              : "0x" + hex2(current) + " " + reg_name(current) + ": the write was not acknowledged",
         sent ? colour::light_grey : colour::light_red);
  }

  void write_differing() {
    if (!chip_ok) {
      note("The chip did not answer: R reads it again", colour::light_red);
      return;
    }
    int written = 0, failed = 0;
    // differs works on the snapshot, which stays unchanged until refresh, so each differing
    // register is tried once and a failure does not stop the others. With three differing and one
    // unacknowledged the note says 1 of 3.
    for (int i = 0; i < kCount; ++i) {
      if (!differs(i)) continue;
      (s0299::write_from_shadow(i) == 0 ? written : failed) += 1;
    }
    refresh();
    if (written + failed == 0) note("Nothing differs: nothing written");
    else if (failed == 0) note(std::to_string(written) + (written == 1 ? " register" : " registers") + " written from the shadow");
    else note(std::to_string(failed) + " of " + std::to_string(written + failed) + " writes not acknowledged", colour::light_red);
  }
};

bool device_failing() { return iic_error == 1 || link_no_ack == 1; }
// tu_no_ack and unlock_error also call for the recovery's lines, but their end does not make the
// registers be read again.
bool any_failure() { return device_failing() || tu_no_ack == 1 || unlock_error == 1; }

// One key, after the recovery has had its turn: it shows or erases the
// caution lines and brings a failed device back; no monitoring pass runs.
// A device that came back was written anew, so the chip is read again.
int next_key(Screen& s) {
  // Taken before error_recov, which may clear the flags: only failing before and not after counts
  // as recovered.
  const bool failing = device_failing();
  if (any_failure() && !readings_withheld()) {
    // The recovery would put the boards' placeholders in over this screen:
    // put them in now and draw the screen again over them.
    withhold_readings();
    s.redraw();
  }
  error_recov();
  if (failing && !device_failing()) {
    s.refresh();
    s.note("Recovered: the chip read anew");
  }
  return platform::key_read();
}

}  // namespace

void register_key(int scan_code) {
  if (scan_code == kF3 && select_depth() >= 1) register_screen();
}

void register_screen() {
  const SelectionLevel screen_up;  // the front panel is in use while it is up
  // Must be taken before cleardevice, or Esc would bring back a blank screen.
  const ScreenSnapshot screen_before;
  Screen s;
  cleardevice();
  er_dsp_again();
  s.read_chip();
  // The last visit's register is only the fallback; the first differing one takes the highlight if
  // there is one.
  s.current = remembered;
  for (int i = 0; i < kCount; ++i)
    if (s.differs(i)) {
      s.current = i;
      break;
    }
  s.draw_all();
  for (;;) {
    const int k = next_key(s);
    if (k == kEsc) break;
    if (k == kEnter) s.write_current();
    else if (k == 'r' || k == 'R') {
      s.refresh();
      if (s.chip_ok) s.note("Read from the chip");
      else s.note("The demodulator did not answer", colour::light_red);
    }
    else if (k == 'w' || k == 'W') s.write_differing();
    else if (k == 0) {
      // A 0 byte announces an extended key, and its scan code must be read here or it would be
      // taken for the next key. Up and Down wrap between 0 and 52; the column keys rely on the
      // clamp in move_to.
      switch (platform::key_read()) {
        case platform::scan::kUp: s.move_to(s.current == 0 ? kCount - 1 : s.current - 1); break;
        case platform::scan::kDown: s.move_to(s.current == kCount - 1 ? 0 : s.current + 1); break;
        case platform::scan::kPgUp:
        case platform::scan::kLeft: s.move_to(s.current - kRows); break;
        case platform::scan::kPgDn:
        case platform::scan::kRight: s.move_to(s.current + kRows); break;
        default: break;
      }
    }
  }
  remembered = s.current;
  // Painted first because it covers the whole screen and would wipe out lines drawn before it.
  screen_before.put_back();
  er_dsp_again();  // the lines as they stand now, not as they stood before
  if (readings_withheld()) {
    // The placeholders went in while this screen was up: show them again.
    readings_resumed();
    withhold_readings();
  }
}
