// The bus delay calibration: clocks bytes with the byte protocol and times
// them with the line driver's stopwatch, so it sits above both.
#pragma once

// Bisects delay_const until tx_bytes bytes (each with an acknowledge bit) take
// tx_time seconds within 3 %. Returns delay_const, or -1 when no value in
// 0..255 gets there.
int timing(double tx_time, long tx_bytes);
