// The I2C bus master built from the port line operations: start/stop,
// bit and byte clocking, acknowledge handling, presence probe and the two
// register transactions every demodulator access goes through.
#pragma once

int start_c();
void stop_c();
void wr_byte(unsigned char tx_dat);
int rd_d_bit();
void wr_d_bit(unsigned char bit_dat);
unsigned char rd_byte();
int w_byte_ack(unsigned char byte_data);
int slv_ack_chk(unsigned char slv_adr);
int wr_stv(unsigned char* w_data, unsigned char reg_adr, unsigned char nbyte, unsigned char slv_adr,
           void (*err_f)(int));
int rd_stv(unsigned char* r_data, unsigned char reg_adr, unsigned char nbyte, unsigned char slv_adr,
           void (*err_f)(int));
