// The title screen, the settings the run starts from, and the initialization
// diagnosis shown before the main menu.
#pragma once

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
