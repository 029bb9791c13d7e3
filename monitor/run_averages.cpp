// The run's three running averages, declared in globals/lifetime.h; built
// around the synthesizer drivers of tuner/drivers.cpp, in this order.
#include "globals/lifetime.h"
#include "monitor/averages.h"

[[gnu::init_priority(1001)]] d_ave off_ave(30);
[[gnu::init_priority(1004)]] d_ave ave_snr(10);
[[gnu::init_priority(1005)]] d_ave vber_ave(50);
