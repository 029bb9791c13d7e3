// The objects that live for the whole run: the carrier offset average, the two
// synthesizer drivers, the SNR and the bit-error-rate averages. Declared here,
// below every folder that uses them; their classes are declared further up
// (tuner/, monitor/), so a user includes the class header it works with.
// They are defined beside their classes (tuner/drivers.cpp,
// monitor/run_averages.cpp) and built before main in the order above.
#pragma once
#include "globals/settings.h"

template <typename Sample, typename Result, typename Sum>
class moving_average;
using d_ave = moving_average<double, double, double>;
class sp5055;
class sp5659;

extern d_ave off_ave;
extern sp5055 pll5055;
extern sp5659 pll5659;
extern d_ave ave_snr;
extern d_ave vber_ave;

// The synthesizer driver pll_type selects. Most users take pll5659 for any
// non-zero type; the start-up, Hard Reset and recovery act only on types 0 and
// 1 and leave any other type alone (with_known_pll then returns false).
template <class F>
decltype(auto) with_active_pll(F&& f) {
  return pll_type != 0 ? f(pll5659) : f(pll5055);
}
template <class F>
bool with_known_pll(F&& f) {
  if (pll_type == 0) f(pll5055);
  else if (pll_type == 1) f(pll5659);
  else return false;
  return true;
}
