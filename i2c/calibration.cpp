#include "i2c/calibration.h"

#include "i2c/iic.h"
#include "i2c/lpt.h"

int timing(double tx_time, long tx_bytes) {
  int delay_min = 0;
  int delay_max = 255;
  double send_time = 0.0;
  while (send_time < 0.97 * tx_time || send_time > 1.03 * tx_time) {
    start_watch();
    for (long i = 0; i < tx_bytes; ++i) {
      wr_byte(0xFF);
      rd_d_bit();
    }
    send_time = look_watch();
    if (0.97 * tx_time > send_time) {
      delay_min = delay_const;
      delay_const = (delay_max + delay_min) / 2;
    }
    if (1.03 * tx_time < send_time) {
      delay_max = delay_const;
      delay_const = (delay_max + delay_min) / 2;
    }
    const bool in_window = send_time >= 0.97 * tx_time && send_time <= 1.03 * tx_time;
    // A pass inside the window ends the search even when the bisection
    // could not move further; only a miss with nowhere left to go fails.
    if (!in_window && delay_const == delay_min) return -1;
  }
  return delay_const;
}
