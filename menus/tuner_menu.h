// The Tuner sub-menu and its first six items: frequency, channel up/down,
// the synthesizer's port bits, charge pump and slave address. Every handler
// acts on the driver pll_type selects (0 SP5055, otherwise SP5659).
#pragma once

int tuner_if(int left_edge, int cell_y, int not_used);

int frq_if(int left_edge, int cell_y, int not_used);
int send_rxf(double bs_if);  // write function of the frequency form, Hz
int chup_if(int left_edge, int cell_y, int not_used);
int chdown_if(int left_edge, int cell_y, int not_used);

int port_if(int left_edge, int cell_y, int not_used);
int port_5659_if(int left_edge, int cell_y, int not_used);
int port_5055_if(int left_edge, int cell_y, int not_used);

// Port-bit rows of the port forms: the getter gives bit N of the current
// row's port bits; the setter takes 0 or 1 (else returns 1 and changes
// nothing), stores it and programs the synthesizer.
int p0_5659();
int p0_5659(int p_bit);
int p1_5659();
int p1_5659(int p_bit);
int p2_5659();
int p2_5659(int p_bit);
int p3_5659();
int p3_5659(int p_bit);
int p0_5055();
int p0_5055(int p_bit);
int p3_5055();
int p3_5055(int p_bit);
int p4_5055();
int p4_5055(int p_bit);
int p5_5055();
int p5_5055(int p_bit);
int p6_5055();
int p6_5055(int p_bit);
int p7_5055();
int p7_5055(int p_bit);

int cp_cur_if(int left_edge, int cell_y, int not_used);
int cp_5055_if(int left_edge, int cell_y, int not_used);
int cp_5659_if(int left_edge, int cell_y, int not_used);

int tu_adr_if(int left_edge, int cell_y, int not_used);
