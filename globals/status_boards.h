// The two value boards beside the menus: "Information" (sig_inf) with the
// tuning and reception quantities and "Status" (stat) with the lock flags,
// AGCs and the input port bit.
#pragma once
#include "ui/board.h"

// An inline namespace: the tool names the boards unqualified, while the
// symbols stay apart from the C library's stat(), which a global object of
// that name would interpose. Where <sys/stat.h> is also seen (test
// programs), write status_boards::stat.
inline namespace status_boards {
extern board sig_inf;
extern board stat;
}  // namespace status_boards

// Configures, names and draws both boards, every cell with its placeholder.
void board_setting();

// Readings and caution lines never stand side by side: while a device has
// failed, the measured cells (every Status cell; offset, code rate, SNR,
// VBER, UNCOR and error-free seconds on the Information board) show the
// placeholders they show before the first pass, and the symbol rate its set
// value. The first monitoring pass after the recovery fills them again.
void withhold_readings();   // puts the placeholders in (once until readings resume)
void readings_resumed();    // a monitoring pass is writing readings again
bool readings_withheld();

// Whether the cell shows its placeholder now (a measurement it cannot give).
bool shows_placeholder(const board& b, int cell);
