// The bus delay calibration: clocks bytes with the byte protocol and times
// them with the line driver's stopwatch, so it sits above both.
#pragma once

// Bisects delay_const until tx_bytes bytes (each with an acknowledge bit) take
// tx_time seconds within 3 %. Returns delay_const, or -1 when no value in
// 0..255 gets there.
int timing(double tx_time, long tx_bytes);

// The same search, on pass times predicted rather than clocked: with the
// deadline delay a byte's time is a straight line in delay_const, so two
// short passes at delays that keep every clock phase within the standard-mode
// minimums (4.7 us low, 4.0 us high) fix the line. The result is never below
// kMinDelayConst, whose 4.0 us half bit keeps the high phase in the standard
// however fast the port is. Returns delay_const (also set), or -1 as timing().
int quick_timing(double tx_time, long tx_bytes);

inline constexpr int kMinDelayConst = 40;
// A wire clocked in real time: a 5 us half bit, the whole period in the
// standard (10 us) from the delays alone. A calibration clocked while another
// program shared the core reads the port slow, and would pick a delay too
// short for when the core is free again.
inline constexpr int kRealWireMinDelayConst = 50;
// The floor of a calibration on the port and clock in use.
int min_delay_const();
// A 5 us half bit: at most 100 kHz, the standard mode's top rate, with both
// phases above their minimums on any port. The bus runs at it until a
// calibration has run.
inline constexpr int kUncalibratedDelayConst = 50;
