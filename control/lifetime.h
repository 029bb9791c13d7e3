// The objects that live for the whole run, built before main in this order:
// the carrier offset average, the two synthesizer drivers, the SNR and the
// bit-error-rate averages.
#pragma once
#include "monitor/averages.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

extern d_ave off_ave;
extern sp5055 pll5055;
extern sp5659 pll5659;
extern d_ave ave_snr;
extern d_ave vber_ave;
