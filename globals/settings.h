// The run's global settings, the critical-error handler and the start-up
// options read from the command line.
#pragma once
#include <cstdint>

extern unsigned char demod_adr;   // demodulator write address (read = +1)
extern double demod_xtal;         // demodulator crystal, Hz
extern double symb_rate;          // nominal symbol rate, symbols/s
extern double start_up_rxf;       // receive frequency tuned at start-up, Hz
extern char ch_tab_name[64];      // channel map file in use ("" = built-in table)
extern int demod_name;            // identity byte read at diagnosis (0xA1 = STV0299)
extern int sync_det_mod;          // 0 carrier, 1 Viterbi, 2 frame (kept, not used)
extern int iic_mode;              // tuner path: 0 direct, 1 through the repeater, 2 manual
extern int pll_type;              // 0 SP5055, 1 SP5659
extern int ber_mode;              // 0 moving average, 1 since reset, 2 block average
extern int err_sw;                // 0 bit-error rate, 1 uncorrectable blocks
extern int afc_sw;                // tuner AFC on/off
extern int uncor_beep;            // beep on uncorrectable blocks
extern int car_frq;               // carrier word captured while locked; -1 after a retune
extern uint32_t count;            // sample counter of the since-reset and block BER
extern double rst_ave;            // running sum of the since-reset BER
extern int link_no_ack;           // demodulator does not acknowledge
extern int iic_error;             // bus did not start
extern int id_error;              // identity byte was not 0xA1
extern int tu_no_ack;             // tuner does not acknowledge
extern int unlock_error;          // tuner synthesizer reports no lock
extern int8_t DeviceError;        // set by the critical-error handler

void gval_init();
void setharderr();
int handler(unsigned deverror, unsigned errcode, unsigned* devhdr);
void cmdarg_help();

// Reads the single-letter start-up options of arguments 1..argc-1 into the
// settings and iic_bus_speed. Returns false when the guide was printed and
// the program is to end.
bool read_start_options(int argc, char** argv, int& iic_bus_speed);
