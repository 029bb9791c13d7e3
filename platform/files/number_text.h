// A number as the tool's outputs write it: fixed-point, so many decimals.
#pragma once
#include <cstdio>
#include <string>

namespace platform {

inline std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace platform
