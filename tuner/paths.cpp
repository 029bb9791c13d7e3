#include "tuner/paths.h"

#include <algorithm>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "platform/runtime/clock.h"
#include "stv0299/stv0299.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"
#include "tuner/tuning.h"

int s0299_5659_send() {
  const int i2ct_before = i2ct();
  if (iic_mode == 1)
    i2ct(1);
  else if (iic_mode == 0)
    i2ct(0);
  else
    wr_i2crpt();  // manual: the repeater stays as the user set it

  const int r = pll5659.txall_rdack();

  // Preset on every programming, whether or not the tuner answered.
  cfr(afc_sw ? -1 : car_frq);

  if (r == 2) {
    i2ct(i2ct_before);
    return 2;
  }
  // Left open after a failure so that recovery can reach the tuner through it.
  if (r == 1) return 1;

  platform::wait_ms(std::max(pll5659.show_lkup_wait(), 0));
  if (!pll5659.is_lock()) return 5;
  if (iic_mode == 1) i2ct(0);
  return 0;
}

int s0299_5659_rd(unsigned char* read_data) {
  const int b = tuning::read_status(pll5659.adr_byte);
  if (b < 0) return 2;
  *read_data = static_cast<unsigned char>(b);
  return 0;
}
