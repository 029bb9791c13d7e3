// Configuration files: one complete set-up (bus mode, tuner IF and crystal,
// symbol rate, channel map, receive frequency, addresses, AFC, BER mode and
// the register dump) in a small text file "*.cnf" of the current directory.
// "last.cnf" and "default.cnf" are the start-up files.
//
// Results are 0 for success and non-zero for failure, as each function says.
#pragma once
#include <cstdio>

#include "files/listing.h"  // open_wr_f, open_rd_f, close_wr_f, close_rd_f

// 1 when a "*.cnf" file of this name (any letter case) is in the current
// directory, else 0.
int is_file_exist(const char* file_name);

int wr_demodf(const char* file_name);  // 0 written, 1 failed
int rd_demodf(const char* file_name);  // 0 read and applied, 1 cannot be opened

// Start-up loaders: 1 no such file, 0 read, -1 could not be read.
int ld_last_demodf();
int ld_default_demodf();
// 1 no "last.cnf", -1 it could not be deleted, 0 deleted. It is moved aside
// rather than deleted: the save question disposes of it (drop_last_cnf), and
// a run that ends without that question (the window closed, a signal, a kill)
// leaves it for the next start (restore_last_cnf: at the end of the run, and
// at the start after a run that was killed).
int del_last_cnf();
void drop_last_cnf();
void restore_last_cnf();

// Base names of the configuration files ("last" left out) into slots of
// cnf_slot_size characters, at most cnf_list_max; the number listed, or -1
// after a device error.
inline constexpr int cnf_slot_size = 13;
inline constexpr int cnf_list_max = 15;
int get_cnf_list(char* f_name_arry);
