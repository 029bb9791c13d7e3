// The four main-menu items that change how the tool measures and displays:
// symbol rate, operation mode (AFC, beep), error display and BER averaging.
#pragma once

int sr_if(int left_edge, int cell_y, int not_used);
int op_mode_if(int left_edge, int cell_y, int not_used);
int err_mode_if(int left_edge, int cell_y, int not_used);
int ber_mode_if(int left_edge, int cell_y, int not_used);

// Sets the symbol rate as the Symb Rate form does (and tells the log);
// 0, or 1 when the demodulator's clock cannot give it.
int set_symbolr_told(double sy_rate);
