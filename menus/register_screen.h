// The register screen, opened with F3 from any menu column or form: the demodulator's
// 53 registers 0x00..0x34 with the shadow byte beside the byte the chip holds,
// a chip byte that is not its shadow's in the caution colour, and the fields
// of the highlighted register decoded. Registers the chip changes by itself
// are drawn as read-only and never count as a difference.
//
// Keys: Up/Down move (Left/Right and PgUp/PgDn by a column); R reads the chip
// again; Enter writes the highlighted register from the shadow, W every one
// that differs (each logged as a `reg` event); Esc returns to the screen as
// it was. The monitoring passes pause while the screen is up; the caution
// lines of a failing bus or demodulator stand here too.
#pragma once

// The extended-key hook's part: F3 inside the main menu's selection, at any
// depth, opens the screen. It changes neither the shadow nor a setting, so a
// form open beneath it still shows what holds. Every other key is left alone.
void register_key(int scan_code);

// The screen itself, from opening to the return.
void register_screen();
