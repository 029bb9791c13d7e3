// --threshold: the quasi-error-free threshold of each carrier's code rate.
// For each carrier the module is set up and locked; the channel's Es/N0 is
// stepped down coarsely, then bisected, to the lowest Es/N0 at which the
// post-Viterbi bit-error rate stays at or below 2e-4, each point counted to
// at least 100 errors or to a bound from the bits counted. Prints one CSV row
// per carrier on stdout (threshold Es/N0 and Eb/N0, the standard's figure,
// the implementation loss); --points writes every point, --png the curve.
// All or nothing: a failure writes no row and no file.
// Exit status: 0 every threshold found; 1 a carrier that does not lock or
// has no threshold, the channel failing, a device failure; 2 a usage or port
// error; 3 an output that could not be written.
#pragma once
#include "charts/ber_chart.h"
#include <memory>
#include <string>

#include "app/options.h"
#include "control/merit_runs.h"
#include "merit/channel.h"

namespace app {

// sim_command: the simulated module's `sim` command (empty on a real port).
int run_threshold(const Options& options, int iic_bus_speed, merit::SimCommand sim_command);

// --ber-curve=A:B:S: the carrier set up (--freq, --sr) locked, the channel's
// Es/N0 set to each value from A to B dB by S and the post-Viterbi BER
// counted as --threshold counts a point; the points CSV (kPointsHeader) on
// stdout, the curve with the QPSK channel's in --png. A point where the lock
// is lost is a row with locked 0. All or nothing, statuses as --threshold's.
int run_ber_curve(const Options& options, int iic_bus_speed, merit::SimCommand sim_command);

// The channel the options name (--channel, --channel-commands): 0, or the
// exit status after one line (2 a command file that cannot be used, 1 an
// instrument that cannot be reached).
int open_channel(const Options& options, merit::SimCommand sim_command, std::unique_ptr<merit::Channel>* out);

// The start of a mode that changes the signal at the set-up's carrier: the
// picture's path checked, the channel opened, the module set up. 0, or the
// exit status to end with.
int start_signal_mode(const Options& options, int iic_bus_speed, merit::SimCommand sim_command,
                      std::unique_ptr<merit::Channel>* channel);

// A BER picture with the QPSK channel's curve and the QEF rate drawn.
charts::BerChart ber_chart(const std::string& title);

// The stdout header, and the points file's.
inline constexpr const char* kThresholdHeader = merit_runs::kThresholdHeader;
inline constexpr const char* kPointsHeader = merit_runs::kPointsHeader;

}  // namespace app
