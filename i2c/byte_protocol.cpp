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

void wr_byte(unsigned char tx_dat) {
  for (int bit = 7; bit >= 0; --bit) {
    scl_low();
    if (tx_dat & (1u << bit))
      sda_hi();
    else
      sda_low();
    delay();
    scl_hi();
    delay();
  }
  scl_low();
}

int rd_d_bit() {
  scl_low();
  sda_hi();
  delay();
  scl_hi();
  delay();
  const int sda = sda_stat_rd();
  scl_low();
  return sda ? 1 : 0;
}

void wr_d_bit(unsigned char bit_dat) {
  scl_low();
  if (bit_dat)
    sda_hi();
  else
    sda_low();
  delay();
  scl_hi();
  delay();
  scl_low();
}

unsigned char rd_byte() {
  unsigned char result = 0;
  for (int i = 0; i < 8; ++i) {
    result = static_cast<unsigned char>(result << 1);
    scl_low();
    sda_hi();
    delay();
    scl_hi();
    delay();
    if (sda_stat_rd()) result |= 1;
  }
  scl_low();
  return result;
}

int w_byte_ack(unsigned char byte_data) {
  wr_byte(byte_data);
  return rd_d_bit();
}
