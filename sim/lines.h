// The two wires of an I2C segment as the devices on it see them.
#pragma once

namespace sim {

struct Lines {
  bool scl = true;  // true = high
  bool sda = true;
  bool operator==(const Lines&) const = default;
};

}  // namespace sim
