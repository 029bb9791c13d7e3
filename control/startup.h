// The title screen, the settings the run starts from, and the initialization
// diagnosis shown before the main menu.
#pragma once

// How far the start-up has come, for what answers during it (the
// instrument): each step only ever becomes true.
struct StartUpProgress {
  bool identity_read = false;  // the diagnosis has read the demodulator's identity byte
  bool tuned = false;          // the registers are written and the start-up frequency tuned
  bool main_menu = false;      // the main menu stands: the start-up is over
};
const StartUpProgress& start_up_progress();
StartUpProgress& start_up_progress_for_update();

void opn_msg();
int demod_init_setup();
// The settings every start begins from, before any set-up file is read.
void builtin_start_settings();
// Tunes start_up_rxf with the synthesizer pll_type names and shows it on the
// board; false for a type with no driver.
bool tune_start_up_frequency();
void default_set();
int what_your_name();
int inital_setupg(int clk_speed);
