// The four main-menu items that change how the tool measures and displays:
// symbol rate, operation mode (AFC, beep), error display and BER averaging.
#pragma once

int sr_if(int left_edge, int cell_y, int not_used);
int op_mode_if(int left_edge, int cell_y, int not_used);
int err_mode_if(int left_edge, int cell_y, int not_used);
int ber_mode_if(int left_edge, int cell_y, int not_used);
