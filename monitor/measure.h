// Demodulator register contents turned into the quantities on the boards
// (master clock, SNR, carrier offset, bit-error rates, code rate, lock texts),
// and the one quantity typed by the user, the symbol rate, into registers.
#pragma once

int get_p();                  // prescaler divisor for the field P
double get_mclk(int p_bit);   // master clock, Hz (0 in standby)
int get_sfr();                // programs SFR for symb_rate; 1 = not possible, nothing written
void get_car_para();          // carrier loop coefficients for symb_rate
// Makes sps the symbol rate (symb_rate, the symbol frequency word and the
// carrier loop); 1 when the master clock cannot hold it, symb_rate kept.
int set_symbol_rate(double sps);
int set_symbolr(double sy_rate);  // set_symbol_rate, and the Symbol Rate cell shows it

double get_snr();         // dB, averaged over ave_snr
double get_car_offset();  // Hz, averaged over off_ave
double get_offset();      // Hz, mean of ten fresh readings

double get_vber();        // moving average over vber_ave
double get_rst_vber();    // average since the last clr_vber
double get_term_vber();   // the latest counting period alone
void clr_vber();

double get_pr();          // punctured code rate as a fraction
int get_ect_time();       // one error counting period, ms

// Texts of the last decoded flags (no bus traffic); get_lk also captures
// car_frq while locked.
char* get_cf();
char* get_prf();
char* get_lk();
char* get_cpr();

double get_act_symb();    // symbol rate from the timing loop, symbols/s
void set_act_symb();      // shows the actual or the nominal symbol rate
