// The signal on the dish as the simulated demodulator sees it: which carrier
// the tuner stands on, how the demodulator acquires it, and what its status
// and measurement registers then read. The model itself is make_signal()
// (sim/slave.h); these are the receiver properties tests and tools lean on.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/slave.h"

namespace sim::signal {

// The module's demodulator crystal.
constexpr double xtal_hz = 4'000'000.0;

// The key script's "sim esn0" picks the carrier this close to the
// oscillator, and an offset counts against the search time over this much.
constexpr double capture_hz = 5'000'000.0;
// The carrier is found (the derotator and the timing loop start) when the
// programmed symbol rate is within this fraction of the carrier's ...
constexpr double symbol_rate_tolerance = 0.03;
// ... and the carrier lies within carrier_capture_hz() of the oscillator: at
// the tool's ACLC 0x88, capture_fraction_nominal of the programmed symbol
// rate but never less than capture_floor_hz (the reach the frequency
// correction and the blind scan are built around); scaled by the square
// root of the carrier loop's gain (ACLC: mantissa bits 3..0 times 2^bits 5..4).
constexpr double capture_fraction_nominal = 0.2;
constexpr double capture_floor_hz = 5'000'000.0;
constexpr uint8_t aclc_nominal = 0x88;
double carrier_capture_hz(double programmed_sps, uint8_t aclc);
// The puncture rate and the lock also need the timing loop to pull the
// programmed rate onto the carrier's: within timing_tolerance() of it,
// timing_tolerance_nominal at the tool's RTC 0x23 (the blind scan's rate
// estimate lands within about 200 ppm), doubling with every step
// of the timing loop's beta (RTC bits 2..0).
constexpr double timing_tolerance_nominal = 500e-6;
constexpr uint8_t rtc_nominal = 0x23;
double timing_tolerance(uint8_t rtc);

// Acquisition after the conditions hold (tuner locked, carrier in range,
// symbol rate right, not in standby), or after a re-tuning or reset.
constexpr uint64_t carrier_delay_us = 20'000;   // carrier found (VSTATUS bit 7)
constexpr uint64_t prf_delay_us = 35'000;       // puncture rate found (bit 4)
constexpr uint64_t lock_delay_us = 50'000;      // Viterbi lock (bit 3)
// The Viterbi search adds a time of its own to the puncture rate and the
// lock: exponentially distributed (drawn from the seed, once an acquisition),
// its mean acquisition_scale_us at the rate's lock threshold, ten times less
// every acquisition_decade_db above it, and (1 + gain·(offset/capture)²)
// times longer off the carrier. Near the threshold it may never lock: with
// probability exp(-dB above the threshold / acquisition_fail_db), until the
// next re-tuning or reset. A carrier acquisition_sure_db or more above its
// threshold locks after the fixed delays, as before the model.
constexpr double acquisition_scale_us = 1'000'000;
constexpr double acquisition_decade_db = 1.0;
constexpr double acquisition_offset_gain = 4.0;
constexpr double acquisition_fail_db = 0.25;
// From this far above the threshold the search takes no time and never fails.
constexpr double acquisition_sure_db = 2.0;
// The lock threshold rises at the ends of the symbol rates a front end of
// this kind is built for: below rate_low_sps the tuner's phase noise, above
// rate_high_sps its IF filter cost the Viterbi decoder Es/N0, the carrier's
// rate that far out times the slope. The tool's 1 to 50 MS/s all lock 3 dB
// above the plain threshold; a weaker carrier locks over a narrower range.
constexpr double rate_low_sps = 2e6, rate_low_db_per_msps = 3.0;
constexpr double rate_high_sps = 45e6, rate_high_db_per_msps = 0.6;
double rate_edge_loss_db(double carrier_sps);

// The quasi-error-free point of a code rate, Es/N0 at which uncorrectable
// blocks become rare (one in 10^7 blocks); below it the block error rate
// rises tenfold every 0.25 dB.
double qef_threshold_db(int cr_num, int cr_den);

// Bit-error rate of QPSK before the Viterbi decoder at an Es/N0.
double channel_ber(double esn0_db);
// Bit-error rate after the Viterbi decoder: 2e-4 at the rate's QEF point,
// falling a hundredfold a dB above it (capped at 1/16).
double post_viterbi_ber(double esn0_db, int cr_num, int cr_den);
// Probability that one transport block is uncorrectable.
double block_error_rate(double esn0_db, int cr_num, int cr_den);

// The 0x3C register bytes' master clock (0 in standby), as the tool computes it.
double master_clock_hz(const uint8_t* regs);

// make_signal()'s model working every refresh out from scratch, where it
// would write again what the last one wrote: what that reuse is checked against.
std::unique_ptr<SignalModel> make_signal_from_scratch(std::vector<Transponder> carriers, uint32_t seed);

}  // namespace sim::signal
