#include "tuner/tuning.h"

#include "i2c/iic.h"

namespace tuning {

int send_checked(const uint8_t* bytes, int n) {
  if (start_c() != 0) {
    stop_c();
    return 2;
  }
  for (int i = 0; i < n; ++i) {
    if (w_byte_ack(bytes[i]) != 0) {
      stop_c();
      return 1;
    }
  }
  stop_c();
  return 0;
}

int send_ignoring_acks(const uint8_t* bytes, int n) {
  if (start_c() != 0) {
    stop_c();
    return 2;
  }
  for (int i = 0; i < n; ++i) w_byte_ack(bytes[i]);
  stop_c();
  return 0;
}

int read_status(uint8_t write_addr) {
  if (start_c() != 0) {
    stop_c();
    return -1;
  }
  wr_byte(static_cast<unsigned char>(write_addr + 1));
  wr_d_bit(0);  // the chip's acknowledge is not examined
  const unsigned char b = rd_byte();
  wr_d_bit(1);
  stop_c();
  return b;
}

}  // namespace tuning
