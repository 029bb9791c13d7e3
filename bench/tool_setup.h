// What every benchmark that runs the tool's own code sets first: the globals
// as the start-up leaves them, the SP5659 transfer hooks and the port table.
#pragma once
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/lpt.h"
#include "monitor/measure.h"
#include "platform/graphics.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "tuner/paths.h"
#include "tuner/sp5659.h"

inline void start_globals(double symbol_rate) {
  gval_init();
  demod_adr = 0xD0;
  demod_xtal = 4000000;
  symb_rate = symbol_rate;
  pll5659.set_u_send(s0299_5659_send);
  pll5659.set_u_rd(s0299_5659_rd);
  port_ini();
}

// The start-up's programming once the bus works: the surface, the register
// defaults, every register written, the boards drawn, the tuner at rx_hz.
inline void program_module(double rx_hz) {
  int driver = 0, mode = 0;
  initgraph(&driver, &mode, "");
  reg_default();
  get_sfr();
  wr_all();
  board_setting();
  pll5659.direct(rx_hz);
}
