#include "i2c/iic.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "i2c/transfer.h"

int slv_ack_chk(unsigned char slv_adr) { return slv_probe(slv_adr) == 0 ? 0 : 1; }

int slv_probe(unsigned char slv_adr) {
  // An address-only write; the line driver goes on when its START fails.
  I2cMsg probe{static_cast<uint8_t>(slv_adr >> 1), platform::kI2cStartUnchecked, 0, nullptr};
  return i2c_transfer(&probe, 1);
}

int wr_stv(unsigned char* w_data, unsigned char reg_adr, unsigned char nbyte, unsigned char slv_adr,
           void (*err_f)(int)) {
  std::array<uint8_t, 1 + 255> bytes;
  bytes[0] = reg_adr;
  std::copy_n(w_data + reg_adr, nbyte, bytes.begin() + 1);
  I2cMsg msg{static_cast<uint8_t>(slv_adr >> 1), 0, static_cast<uint16_t>(1 + nbyte), bytes.data()};
  const int r = i2c_transfer(&msg, 1);
  err_f(r);
  return r == 0 ? 0 : 1;
}

int rd_stv(unsigned char* r_data, unsigned char reg_adr, unsigned char nbyte, unsigned char slv_adr,
           void (*err_f)(int)) {
  uint8_t sub = reg_adr;
  I2cMsg select{static_cast<uint8_t>(slv_adr >> 1), 0, 1, &sub};
  if (on_adapter()) {
    // One transfer: the sub-address, a repeated START, the read. Half the
    // round trips of a USB bridge; an adapter that refuses the shape sends
    // the two messages apart.
    I2cMsg both[2] = {select, {select.addr, platform::kI2cRead, nbyte, r_data + reg_adr}};
    const int r = i2c_transfer(both, 2);
    err_f(r);
    return r == 0 ? 0 : 1;
  }
  // On the port lines two transfers, the sub-address and then the read, each
  // with its STOP; the read goes on when its START fails.
  int r = i2c_transfer(&select, 1);
  if (r == 0) {
    I2cMsg read{static_cast<uint8_t>(slv_adr >> 1), static_cast<uint16_t>(platform::kI2cRead | platform::kI2cStartUnchecked),
                nbyte, r_data + reg_adr};
    r = i2c_transfer(&read, 1);
  }
  err_f(r);
  return r == 0 ? 0 : 1;
}
