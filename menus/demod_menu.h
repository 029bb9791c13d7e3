// The demodulator menu: one entry form per register group, each row a field
// typed in hexadecimal and written to the device at once, and the form for
// the demodulator's slave address.
#pragma once

int demod_if(int left_edge, int cell_y, int not_used);

int rcr_if(int left_edge, int cell_y, int not_used);
int macr_if(int left_edge, int cell_y, int not_used);
int f22fr_if(int left_edge, int cell_y, int not_used);
int i2crpt_if(int left_edge, int cell_y, int not_used);
int dac_if(int left_edge, int cell_y, int not_used);
int diseqc_if(int left_edge, int cell_y, int not_used);
int fifo_if(int left_edge, int cell_y, int not_used);
int iocfg_if(int left_edge, int cell_y, int not_used);
int agc1_if(int left_edge, int cell_y, int not_used);
int timing_if(int left_edge, int cell_y, int not_used);
int agc2_if(int left_edge, int cell_y, int not_used);
int clc_if(int left_edge, int cell_y, int not_used);
int cfrlk_if(int left_edge, int cell_y, int not_used);
int sfr_if(int left_edge, int cell_y, int not_used);
int fecm_if(int left_edge, int cell_y, int not_used);
int vth_if(int left_edge, int cell_y, int not_used);
int pr_if(int left_edge, int cell_y, int not_used);
int vsearch_if(int left_edge, int cell_y, int not_used);
int rs_if(int left_edge, int cell_y, int not_used);
int errcnt_if(int left_edge, int cell_y, int not_used);

int demod_adr_if(int left_edge, int cell_y, int not_used);
