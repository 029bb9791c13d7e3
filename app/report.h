// What the no-UI modes share in telling the user: one line on stderr, the
// check of a picture's path before anything is measured, a file's own name,
// a file written whole or not at all.
#pragma once
#include <string>

namespace app {

// "dmt31k: TEXT" on stderr; returns status.
int say(int status, const std::string& text);
// 0 when the picture at path can be saved, else 3 after one line (an
// output that cannot be made, as for --trace and --vcd). An empty path is 0.
int check_picture_path(const std::string& path);
// The part of path after its last '/'.
std::string base_name(const std::string& path);
// Writes text as the whole file at path, or on failure leaves the old one
// untouched and says so in one line; false then (status 3 for the caller).
bool write_whole(const std::string& path, const std::string& text);

}  // namespace app
