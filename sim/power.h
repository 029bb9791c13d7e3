// What the two AGCs of the simulated module see: the power of the carriers on
// a flat noise floor. Each carrier has the raised-cosine power spectrum of a
// root-raised-cosine shaped carrier (roll-off 0.35: flat over 0.65 SR, -3 dB
// at +-SR/2, nothing past +-0.675 SR) whose centre stands LEVEL dB above the
// floor; its whole power is SR times that density. The floor is 1 in linear units.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/slave.h"

namespace sim::power {

inline constexpr double rolloff = 0.35;
// The tuner's wide filter, half width.
inline constexpr double tuner_half_width_hz = 18e6;
// The demodulator's filter at symbol rate Rs reaches Rs times this each side.
inline constexpr double demod_half_width = (1 + rolloff) / 2;

// The spectral shape of a carrier of symbol rate sr_hz at df_hz from its
// centre, 0..1.
double shape(double df_hz, double sr_hz);
// Power spectral density at f_hz, linear, floor 1.
double psd(const std::vector<Transponder>& carriers, double f_hz);
// Mean PSD over centre +- half_width (the limit of ever more evenly spaced
// samples, worked out in closed form).
double mean_psd(const std::vector<Transponder>& carriers, double centre_hz, double half_width_hz);

// Where the floor stands at the module's input, as a density: a carrier's
// power at the input is this, plus its level over the floor, plus 10·log10
// of its symbol rate (the raised-cosine spectrum holds SR times its centre
// density). Only `sim level` and the tools that speak in dBm use it: the
// AGCs themselves follow the levels over the floor.
inline constexpr double floor_dbm_per_hz = -130.0;
// `sim level` takes a carrier's power from ... to ... dBm.
inline constexpr double lowest_input_dbm = -100.0, highest_input_dbm = 0.0;
// A carrier's power at the input, dBm.
double input_dbm(const Transponder& c);
// The level over the floor (dB) that makes a carrier of msps that power.
double level_for_input_dbm(double dbm, double msps);

// AGC1I for the oscillator at lo_hz: 20 - 4 dB per dB of power, 127 (full
// gain) when the tuner is not locked.
int agc1i(const std::vector<Transponder>& carriers, double lo_hz, bool tuner_locked);
// AGC2I for the demodulator's filter at symbol rate rs_hz around lo_hz,
// 50000 on the bare floor, falling with the square root of the power.
double agc2i(const std::vector<Transponder>& carriers, double lo_hz, double rs_hz);

}  // namespace sim::power
