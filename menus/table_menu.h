// The last four items of the Tuner sub-menu: channel table, bus path of the
// SP5659, tuner IF and synthesizer type.
#pragma once

int ld_tab_if(int left_edge, int cell_y, int not_used);
int iic_mode_if(int left_edge, int cell_y, int not_used);
int if_if(int left_edge, int cell_y, int not_used);
int set_if(double frq_data);  // write function of the IF form, Hz; both drivers
int pll_ic_if(int left_edge, int cell_y, int not_used);
