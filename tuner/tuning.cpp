#include "tuner/tuning.h"

#include <algorithm>
#include <array>

#include "i2c/transfer.h"

namespace tuning {
namespace {

// A synthesizer message: bytes[0] is the 8-bit write address, the rest its data.
int send(const uint8_t* bytes, int n, uint16_t flags) {
  if (n < 1) return 0;  // no address, nothing to say
  std::array<uint8_t, 16> data{};
  const int len = n > 1 ? std::min<int>(n - 1, static_cast<int>(data.size())) : 0;
  std::copy_n(bytes + 1, len, data.begin());
  I2cMsg msg{static_cast<uint8_t>(bytes[0] >> 1), flags, static_cast<uint16_t>(len), data.data()};
  return i2c_transfer(&msg, 1);
}

}  // namespace

int send_checked(const uint8_t* bytes, int n) { return send(bytes, n, 0); }

int send_ignoring_acks(const uint8_t* bytes, int n) {
  return send(bytes, n, platform::kI2cIgnoreNak) == 2 ? 2 : 0;
}

int read_status(uint8_t write_addr) {
  uint8_t b = 0;
  I2cMsg msg{static_cast<uint8_t>(write_addr >> 1),
             static_cast<uint16_t>(platform::kI2cRead | platform::kI2cAckUnchecked), 1, &b};
  return i2c_transfer(&msg, 1) == 0 ? b : -1;
}

}  // namespace tuning
