// The parallel port as an I2C line driver: port addresses from the BIOS table,
// shadows of the output registers, SCL/SDA/reset lines, the line test, the bus
// delay and the stopwatch. The calibration of the delay sits above both this
// and the byte protocol, in i2c/calibration.h.
#pragma once
#include <cstdint>

extern int lpt1, lpt2, lpt3;  // base addresses from the BIOS table (0 = none)
extern int ad_pport;          // data register of the port in use
extern int ad_stat;           // status register, ad_pport + 1
extern int ad_cont;           // control register, ad_pport + 2

extern int cp_strb, cp_aufd, cp_init, cp_slct;  // control register shadows, 0 or 1
extern unsigned char p_data;                    // last byte written to the data register

extern int delay_const;  // passes of the bus delay loop per half bit; 0 = full speed
extern uint32_t st_cnt;  // stopwatch start tick

int port_ini();
void scl_hi();
void scl_low();
void sda_hi();
void sda_low();
void strb_wr(int bit_dat);
int errbt_rd();
int scl_stat_rd();
int sda_stat_rd();
int interf_chk();
void delay();
void start_watch();
double look_watch();
void p_reset(int hold, int wakeup);
void n_reset(int hold, int wakeup);
unsigned peek(unsigned segment, unsigned offset);
