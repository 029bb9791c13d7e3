// The input level in dBm. --level-cal=FILE reads a calibration of AGC1
// against the input level before the run starts (merit/level.h), so that the
// monitoring outputs carry level_dbm. --level-sweep[=FROM:TO:STEP] makes one:
// the module set up as --measure does, the channel's level stepped from FROM
// to TO dBm, the AGCs read and averaged at each step; the stretch where AGC1
// still tells the level becomes the file --level-out names. Prints one JSON
// object; --points writes every step, --png the picture. All or nothing.
// Exit status: 0 done; 1 the channel or a device failing, or no stretch to
// calibrate; 2 a usage, port or command-file error; 3 an output not written.
#pragma once
#include "app/options.h"
#include "merit/channel.h"

namespace app {

// --level-cal: 0 when there is none or it is read (the run's calibration
// from now on), else 2 after one line naming the file, line and fault.
int load_level_cal(const Options& options);

int run_level_sweep(const Options& options, int iic_bus_speed, merit::SimCommand sim_command);

inline constexpr const char* kLevelStepsHeader = "level_dbm,agc1,agc2,kept";

}  // namespace app
