// Channel map files "*.map": a channel count, optionally the synthesizer
// type, and one "CH" row per channel (name, MHz, charge pump, prescaler,
// reference divider, port bits). Read only; a load replaces the tables of
// both synthesizer drivers.
#pragma once
#include "tuner/channel.h"

// 0 loaded; -1 no usable channel count, no storage, or an invalid "CH" row;
// 1 the rows could not be read. A failed load leaves both tables as they were
// (a "PLL_IC" line may still have set pll_type).
int rd_mapf(const char* file_name);
// The type named by the first "PLL_IC" line: 0 and *ic_name = 0 (SP5055) or
// 1 (SP5659); 1 when there is none, it names something else, or no file.
int find_pll_type(const char* file_name, int* ic_name);
// The value of the last "MAX_CH" line, 0 when there is none or no file.
int find_max_ch(const char* file_name);
// The "CH" rows into ch_str_arry[1..max_ch] (the first also into [0]); rows
// beyond max_ch are checked and dropped. 0, -1 at an invalid row, 1 no file.
int get_ch_data(const char* file_name, ch_data_str* ch_str_arry, int max_ch);
// One "CH" line's text after the keyword: 0, or -1 for an invalid row.
int get_ch_data(const char* str, ch_data_str* ch_data);

// Base names of the map files ("last" left out) into slots of map_slot_size
// characters, at most map_list_max; the number listed, or -1 after a device
// error.
inline constexpr int map_slot_size = 13;
inline constexpr int map_list_max = 10;
int get_map_list(char* f_name_arry);
// 1 when a "*.map" file of this name (any letter case) exists, else 0.
int is_map_exist(const char* file_name);
