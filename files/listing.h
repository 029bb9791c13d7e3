// What the configuration and map files share: opening and completing their
// text files, the directory listing for the menus, the existence test and the
// conversions of their text values.
#pragma once
#include <cstdio>
#include <string>

// Opens for writing: 0, or 1 when it cannot be opened or a device error was
// reported ("wr_dev" on standard output). The content only replaces an
// existing file of that name when close_wr_f completes it.
int open_wr_f(const char* file_name, FILE** fp);
// Opens for reading: 0, or 1 when it cannot be opened or a device error was
// reported.
int open_rd_f(const char* file_name, FILE** fp);
// Completes a written file: 0, or 1 when it could not be completed; then
// nothing is left of the new content and an older file of the name is kept.
int close_wr_f(const char* file_name, FILE* fp);
int close_rd_f(FILE* fp);

namespace files_detail {

// Base names (up to the first '.') of the ordinary files matching pattern,
// "last" left out, into slots of slot_size characters, at most max_names;
// the number stored, or -1 after a device error (the flag is cleared).
int list_base_names(const char* pattern, char* slots, int slot_size, int max_names);

// 1 when a file matching pattern has this name without regard to case.
int name_exists(const char* pattern, const char* file_name);

// Decimal integer prefix (optional sign, digits), as the usual conversion
// reads it but saturated to the int range; 0 without digits.
int to_int(const char* text);
// The same with the base taken from the prefix (0x hexadecimal, 0 octal);
// false when the number does not fit a long.
bool to_long_prefixed(const char* text, long* value);

}  // namespace files_detail
