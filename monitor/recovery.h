// Error flags turned into caution lines and recovery: probe the failed
// device, reset or reprogram what is needed, redraw or erase the lines.
#pragma once

extern char bus_er_msg[];
extern char tu_er_msg[];
extern char de_er_msg[];
extern char tu_ulk_msg[];
// 1 while this module has drawn the line.
extern int bus_er_on, tu_er_on, de_er_on, tu_ulk_on;

void er_dsp_chk();   // erases the lines whose error has gone
// Draws the line of every device whose error flag is set, as the recovery
// does on its first probe (screens that do not run the recovery, F2's).
void show_device_cautions();
void er_dsp_again(); // draws the lines that stand (after a screen was drawn over them), erases the rest
int error_recov();   // the recovery loop; the pending-key result, or 0
int er_mon();        // error_recov() and mon_cmdg() until a key is pending; the pending test

// er_mon in the shape of the panel's monitor hook: set_monf(er_mon_hook).
void er_mon_hook();
// The passes alone, with the boards held (their cells keep what they show,
// the readings go on): the hook of a form's typing wait. A failed device
// stops them until the edit ends and the recovery runs again.
void typing_mon_hook();
