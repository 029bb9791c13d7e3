// The run's two synthesizer driver objects, declared in globals/lifetime.h.
#include "globals/lifetime.h"
#include "i2c/errors.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

// The run-long objects live in two translation units (these and the averages
// in monitor/), so the priorities keep the order in which they are built:
// the offset average, the drivers, the SNR and bit-error-rate averages.
[[gnu::init_priority(1002)]] sp5055 pll5055(0xC2, 4000000.0, 0.0, er_proc);
[[gnu::init_priority(1003)]] sp5659 pll5659(0xC2, 4000000.0, 0.0, er_proc);
