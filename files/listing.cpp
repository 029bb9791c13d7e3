#include "files/listing.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "globals/settings.h"
#include "platform/files/files.h"

namespace files_detail {

int list_base_names(const char* pattern, char* slots, int slot_size, int max_names) {
  std::vector<std::string> names;
  const bool ok = platform::find_files(pattern, names);
  if (DeviceError) {
    DeviceError = 0;
    return -1;
  }
  if (!ok) return 0;
  int listed = 0;
  for (const auto& name : names) {
    if (listed >= max_names) break;
    const std::string base = name.substr(0, name.find('.'));
    if (platform::same_name(base.c_str(), "last")) continue;
    // A name with more than one '.' or too long for a slot could not be
    // opened again from its base name: it is not offered.
    if (base.empty() || static_cast<int>(base.size()) >= slot_size) continue;
    if (name.find('.', base.size() + 1) != std::string::npos) continue;
    std::memcpy(slots + listed * slot_size, base.c_str(), base.size() + 1);
    ++listed;
  }
  return listed;
}

int name_exists(const char* pattern, const char* file_name) {
  std::vector<std::string> names;
  platform::find_files(pattern, names);
  DeviceError = 0;  // an unsearchable directory simply holds no such file
  for (const auto& name : names)
    if (platform::same_name(name.c_str(), file_name)) return 1;
  return 0;
}

int to_int(const char* text) {
  errno = 0;
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool to_long_prefixed(const char* text, long* value) {
  errno = 0;
  *value = std::strtol(text, nullptr, 0);
  return errno != ERANGE;
}

}  // namespace files_detail

int open_wr_f(const char* file_name, FILE** fp) {
  *fp = platform::open_replace(file_name);
  if (!*fp) {
    DeviceError = 0;
    return 1;
  }
  if (DeviceError) {
    std::fputs("wr_dev\n", stdout);
    DeviceError = 0;
    platform::abandon_replace(*fp);
    *fp = nullptr;
    return 1;
  }
  return 0;
}

int open_rd_f(const char* file_name, FILE** fp) {
  *fp = platform::open_read(file_name);
  if (DeviceError) {
    DeviceError = 0;
    if (*fp) platform::close_read(*fp);
    *fp = nullptr;
    return 1;
  }
  return *fp ? 0 : 1;
}

int close_wr_f(const char* /*file_name*/, FILE* fp) {
  // The new content only takes the name once it is complete on the disk; a
  // failure leaves nothing of it, and any older file of the name stays whole.
  if (platform::commit_replace(fp) != 0) {
    DeviceError = 0;  // reported by the result
    return 1;
  }
  return 0;
}

int close_rd_f(FILE* fp) { return platform::close_read(fp) == 0 ? 0 : 1; }
