// The I2C byte protocol clocked on the port lines: START, STOP, bits and
// bytes with their acknowledges. The bit-banged adapter (i2c/transfer.h) and
// the delay calibration are built from it.
#pragma once

int start_c();
void stop_c();
void wr_byte(unsigned char tx_dat);
int rd_d_bit();
void wr_d_bit(unsigned char bit_dat);
unsigned char rd_byte();
int w_byte_ack(unsigned char byte_data);
