// The File sub-menu: saving the set-up under a name of the user's choosing
// and loading one of the configuration files of the current directory.
#pragma once

int file_if(int left_edge, int cell_y, int not_used);
int fsv_if(int left_edge, int cell_y, int not_used);
int fld_if(int left_edge, int cell_y, int not_used);

// Checks a typed name and completes it in place (the buffer must hold 13
// characters): -1 for "last" or "default" in any case, 1 when one of its
// first 8 characters is not a letter or digit, 0 for a good name, which is
// cut after 8 characters and given ".cnf".
int chk_cnf_fname(char* f_name);
