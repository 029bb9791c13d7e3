#include "i2c/byte_protocol.h"

#include "i2c/lpt.h"

int start_c() {
  scl_hi();
  sda_hi();
  delay();
  if (!scl_stat_rd() || !sda_stat_rd()) return 1;
  sda_low();
  delay();
  if (!scl_stat_rd() || sda_stat_rd()) return 1;
  scl_low();
  delay();
  return (!scl_stat_rd() && !sda_stat_rd()) ? 0 : 1;
}

void stop_c() {
  scl_low();
  sda_low();
  delay();
  scl_hi();
  delay();
  sda_hi();
  delay();
}

namespace {

// One bit onto the wire: SDA set while SCL is low, then SCL high. SCL is
// left high: the caller's next bit, or its end, takes it low.
void clock_out(bool one) {
  scl_low();
  if (one)
    sda_hi();
  else
    sda_low();
  delay();
  scl_hi();
  delay();
}

// One bit off the wire: SDA released while SCL is low, then read with SCL
// high, where it is left.
bool clock_in() {
  scl_low();
  sda_hi();
  delay();
  scl_hi();
  delay();
  return sda_stat_rd() != 0;
}

}  // namespace

void wr_byte(unsigned char tx_dat) {
  for (int bit = 7; bit >= 0; --bit) clock_out((tx_dat & (1u << bit)) != 0);
  scl_low();
}

int rd_d_bit() {
  const bool sda = clock_in();
  scl_low();
  return sda ? 1 : 0;
}

void wr_d_bit(unsigned char bit_dat) {
  clock_out(bit_dat != 0);
  scl_low();
}

unsigned char rd_byte() {
  unsigned char result = 0;
  for (int i = 0; i < 8; ++i) {
    result = static_cast<unsigned char>(result << 1);
    if (clock_in()) result |= 1;
  }
  scl_low();
  return result;
}

int w_byte_ack(unsigned char byte_data) {
  wr_byte(byte_data);
  return rd_d_bit();
}
