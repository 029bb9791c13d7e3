// A kernel I2C adapter through i2c-dev (/dev/i2c-N: a USB bridge, a
// single-board computer's controller) as the bus: each transfer one
// I2C_RDWR. No root needed: membership of the `i2c` group (or a udev rule)
// is enough.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/ports/i2c_adapter.h"

namespace platform {

// Reads the part after "i2c:": "/dev/i2c-N" or "N" (N 0..255), giving the
// device path. false with the reason otherwise.
bool parse_i2c_port(std::string_view text, std::string* device, std::string* error);

// Opens the adapter and checks it takes plain I2C messages (I2C_FUNC_I2C).
// Returns null with a one-line reason (missing, not permitted, not an I2C
// adapter, no plain messages). The name comes from sysfs_root +
// "/class/i2c-dev/i2c-N/name" (sysfs_root normally "/sys").
std::unique_ptr<I2cAdapter> open_i2cdev(const std::string& device, std::string* error,
                                        const std::string& sysfs_root = "/sys");

}  // namespace platform
