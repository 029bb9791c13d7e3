#include "i2c/iic.h"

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

int slv_ack_chk(unsigned char slv_adr) {
  start_c();
  wr_byte(slv_adr);
  const int ack = rd_d_bit();
  stop_c();
  return ack;
}

namespace {
int fail(void (*err_f)(int), int code) {
  stop_c();
  err_f(code);
  return 1;
}
}  // namespace

int wr_stv(unsigned char* w_data, unsigned char reg_adr, unsigned char nbyte, unsigned char slv_adr,
           void (*err_f)(int)) {
  if (start_c()) return fail(err_f, 2);
  if (w_byte_ack(slv_adr)) return fail(err_f, 1);
  if (w_byte_ack(reg_adr)) return fail(err_f, 1);
  for (int i = 0; i < nbyte; ++i)
    if (w_byte_ack(w_data[reg_adr + i])) return fail(err_f, 1);
  err_f(0);
  stop_c();
  return 0;
}

int rd_stv(unsigned char* r_data, unsigned char reg_adr, unsigned char nbyte, unsigned char slv_adr,
           void (*err_f)(int)) {
  if (start_c()) return fail(err_f, 2);
  if (w_byte_ack(slv_adr) || w_byte_ack(reg_adr)) return fail(err_f, 1);
  stop_c();
  start_c();
  if (w_byte_ack(static_cast<unsigned char>(slv_adr + 1))) return fail(err_f, 1);
  for (int i = 0; i < nbyte; ++i) {
    r_data[reg_adr + i] = rd_byte();
    wr_d_bit(i == nbyte - 1 ? 1 : 0);
  }
  err_f(0);
  stop_c();
  return 0;
}
