// The figures of merit a qualification report states, worked out from what
// the tool measures: the quasi-error-free (QEF) thresholds of the broadcast
// QPSK chain, the link margin against them, the channel's own QPSK bit-error
// rate, and how sure a counted bit-error rate is.
#pragma once
#include <string_view>

namespace merit {

// Post-Viterbi bit-error rate at the QEF point (after Reed-Solomon, about
// one uncorrectable event an hour).
inline constexpr double kQefBer = 2e-4;

struct CodeRate {
  int num = 0, den = 0;
};

// "1/2", "2/3", "3/4", "5/6", "7/8": the rate; anything else {0, 0}.
CodeRate parse_code_rate(std::string_view text);
bool known(CodeRate r);

// The Eb/N0 in dB a QEF receiver needs at this rate (NaN for another rate).
double qef_ebn0_db(CodeRate r);
// Es/N0 from Eb/N0 and back: the code rate and the 188/204 block overhead
// carry 2·R·188/204 information bits on a symbol.
double esn0_from_ebn0_db(double ebn0_db, CodeRate r);
double ebn0_from_esn0_db(double esn0_db, CodeRate r);
// The QEF threshold as Es/N0 in dB (NaN for an unknown rate).
double qef_esn0_db(CodeRate r);

// The measured Es/N0 less the QEF threshold of the code rate: NaN (the
// placeholder) without frame lock (fsync != 1), without an SNR or without a
// known code rate.
double link_margin_db(double snr_db, std::string_view code_rate, int fsync);

// Bit-error rate of Gray-mapped QPSK on an AWGN channel: 0.5·erfc(√(Es/2N0)).
double qpsk_ber(double esn0_db);

// The rate below which the true error rate lies with the given confidence
// when `errors` were counted in `bits` (Poisson, one-sided).
double ber_upper_bound(long errors, double bits, double confidence = 0.95);

}  // namespace merit
