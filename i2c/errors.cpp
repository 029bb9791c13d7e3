/*
 * Turns transfer result codes into latched error flags: each known failure raises one flag, and
 * code 0 clears the handler's flags, including iic_error, which both share.
 */
#include "i2c/errors.h"

#include "globals/settings.h"

void demod_no_ack(int type) {
  switch (type) {
    case 0:
      link_no_ack = 0;
      iic_error = 0;  // a completed transfer shows the bus works again
      break;
    case 1: link_no_ack = 1; break;
    case 2: iic_error = 1; break;
    default: break;
  }
}

void er_proc(int type) {
  switch (type) {
    case 0:
      iic_error = 0;
      tu_no_ack = 0;
      unlock_error = 0;
      break;
    case 1: tu_no_ack = 1; break;
    case 2: iic_error = 1; break;
    case 5: unlock_error = 1; break;
    default: break;
  }
}
