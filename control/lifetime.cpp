#include "globals/lifetime.h"

#include "i2c/errors.h"
#include "monitor/averages.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

// One translation unit, so the construction order is the order written here.
d_ave off_ave(30);
sp5055 pll5055(0xC2, 4000000.0, 0.0, er_proc);
sp5659 pll5659(0xC2, 4000000.0, 0.0, er_proc);
d_ave ave_snr(10);
d_ave vber_ave(50);
