// The whole register set at once: the known-good defaults into the shadow,
// and every writable register from the shadow to the demodulator.
#pragma once

// Stores the default byte of every register it knows into the shadow; ID,
// 0x27, 0x2E..0x30 and the spare room keep what they hold. Sends nothing.
void reg_default();

// Sends the shadow in four auto-increment writes (0x01..0x1A, 0x1C..0x23,
// 0x28..0x2D, 0x31..0x34), skipping the read-only registers. A failed write
// does not stop the others. Returns the last write's result.
int wr_all();
