// The monitoring passes run inside every key wait: status and measurements
// onto the boards, the bit-error-rate and uncorrectable-block displays with
// the error-free seconds and the beep, and the SP5659 frequency correction.
#pragma once

// Error-free-time watch: stopped while active_ftw is 0; free_start and
// measure are calendar seconds.
extern int active_ftw;
extern long free_start;
extern long measure;
// Sum of the periods of the current block in the block-average display.
extern double t_ber;

int mon_cmdg();        // passes until a key is pending (the pending test) or a device failed (0)
void dsp_mong();       // one pass
void dsp_vber();
void dsp_term_vber();
// Shows the block cells; true when blocks were counted: the pass then ends
// with pause_after_blocks() (the display holds them 200 ms, or with the beep).
bool dsp_uncor();
void pause_after_blocks();

void start_ftw();
void stop_ftw();
double look_ftw();     // seconds since start_ftw, -1.0 while stopped

void afc_tune();
int afc_tune_5055();   // always 0: the SP5055 has no fine steps to follow with
int afc_tune_5659();   // 0 nothing to do or done, 1 step limit reached, -1 a key
