// The two value boards beside the menus: "Information" (sig_inf) with the
// tuning and reception quantities and "Status" (stat) with the lock flags,
// AGCs and the input port bit. Their cells are written only through the
// setters below, which keep each cell and its quantity in the reading
// (globals/reading.h) together.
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

// The cells, in the order of their rows.
enum class Info { rx, offset, symbol_rate, code_rate, snr, vber, uncor, error_free };
// level: the input level from AGC1, a row of its own (under AGC2) only in a
// run with a level calibration; every AGC1 written sets it.
enum class Stat { car, fsync, prf, agc1, agc2, ip0, level };

// Configures, names and draws both boards, every cell with its placeholder.
void board_setting();

// A cell and its quantity, the cell in its own form (MHz with 3 decimals for
// rx, "%3.2f" for the offset, ...). The numbers are in the reading's units.
void show(Info cell, double value);      // rx, offset, symbol_rate, snr, vber
void show(Info cell, long count);        // uncor, error_free
void show(Info cell, const char* text);  // code_rate
void show(Stat cell, const char* text);  // car, fsync: "LOCK"/"UNLOCK"; prf: "FOUND"/"UNFOUND"
void show(Stat cell, double value);      // agc1, agc2
void show(Stat cell, int bit);           // ip0
void show_placeholder(Info cell);        // nothing to show: "----"
void show_rx(double hz);                 // the Rx Frequency cell, from Hz
// Where the reading's rx comes from: the frequency the synthesizer is tuned
// to (its step), whatever the Rx cell shows (a form shows the frequency
// asked for), so that rx plus the offset is the carrier wherever the reading
// is recorded or served. Null: the cell's own value.
void record_tuned_rx(double (*tuned_mhz)());
// What the Rx cell was last given (MHz; empty before): the setting as asked.
double shown_rx_mhz();
void show_symbol_rate(double sps);       // the Symbol Rate cell, from symbols/s
void show_symbol_rate();                 // ... the rate the demodulator is set to (symb_rate)

// Without a screen (the no-UI modes) the setters keep the reading only.
void boards_unseen();
// The same for a while (a form's typing wait): the cells keep what they show.
void hold_boards(bool held);

// Readings and caution lines never stand side by side: while a device has
// failed, the measured cells (every Status cell; offset, code rate, SNR,
// VBER, UNCOR and error-free seconds on the Information board) show the
// placeholders they show before the first pass, and the symbol rate its set
// value, and the snapshot every output reads withholds them too. The first
// monitoring pass after the recovery fills them again.
void withhold_readings();   // puts the placeholders in (once until readings resume)
void readings_resumed();    // a monitoring pass is writing readings again
bool readings_withheld();

// Whether the cell shows its placeholder now (a measurement it cannot give).
bool shows_placeholder(const board& b, int cell);
