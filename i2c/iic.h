// The presence probe and the two register transactions every demodulator
// access goes through, each made of bus transfers (i2c/transfer.h). The byte
// protocol on the lines comes along for the callers that clock it directly.
#pragma once

#include "i2c/byte_protocol.h"

int slv_ack_chk(unsigned char slv_adr);
// The same probe with the transfer's result: 0 acknowledged, 1 refused, 2 the
// bus failed (an adapter that cannot reach it, or is gone).
int slv_probe(unsigned char slv_adr);
int wr_stv(unsigned char* w_data, unsigned char reg_adr, unsigned char nbyte, unsigned char slv_adr,
           void (*err_f)(int));
int rd_stv(unsigned char* r_data, unsigned char reg_adr, unsigned char nbyte, unsigned char slv_adr,
           void (*err_f)(int));
