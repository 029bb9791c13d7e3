/*
 * Carries the interactive session from opening the graphics surface to closing it. The set-up is
 * loaded first because the diagnosis takes the tuner and demodulator addresses from it, then the
 * registers are written and the start-up frequency tuned, and only then does the main menu take
 * control. Once the menu returns, the screen is blanked and the user is asked whether to keep the
 * set-up. The steps pass their state through globals, so their order in run_tool is part of how
 * they work.
 */
#include "control/main_menu.h"

#include <cstdio>

#include "control/startup.h"
#include "files/config_file.h"
#include "globals/data_out.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/lpt.h"
#include "menus/demod_menu.h"
#include "menus/file_menu.h"
#include "menus/mode_menus.h"
#include "menus/register_screen.h"
#include "menus/spectrum_screen.h"
#include "menus/tuner_menu.h"
#include "monitor/measure.h"
#include "monitor/recovery.h"
#include "platform/runtime/clock.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "stv0299/bulk.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"
#include "ui/box.h"
#include "ui/panel.h"

namespace {

// The main menu's extended keys: F2 the spectrum screen, F3 the registers.
void main_menu_key(int scan_code) {
  // Both handlers get the same scan code and neither reports back, so each has to ignore the codes
  // meant for the other.
  spectrum_key(scan_code);
  register_key(scan_code);
}

// The window's keys no menu shows, in the free corner below the Status
// board (clear of every column, form and box the menus open).
void key_hint() {
  setcolor(8);
  outtextxy(372, 466, "F2 spectrum F3 registers F12 shot");
}

void close_surface() {
  cleardevice();
  closegraph();
}

}  // namespace

int run_tool(int iic_bus_speed) {
  int driver = 0, mode = 0;
  initgraph(&driver, &mode, "");
  cleardevice();
  settextstyle(0, 0, 0);
  setbkcolor(0);

  opn_msg();
  const bool no_settings_file = demod_init_setup() == 1;
  // Nonzero comes only from a user abort in the bus check; a tuner or demodulator that does not
  // answer just sets its flag and the run goes on. This way out skips the save question.
  if (inital_setupg(iic_bus_speed) != 0) {
    close_surface();
    return 0;
  }
  // Has to come before wr_all and the tuning, since it resets the register values and puts both
  // synthesizers' IF to 0.
  if (no_settings_file) default_set();
  wr_all();
  board_setting();
  tune_start_up_frequency();
  start_up_progress_for_update().tuned = true;
  show_symbol_rate();
  set_monf(er_mon_hook);
  set_typing_monf(typing_mon_hook);

  start_up_progress_for_update().main_menu = true;
  base();

  stat.era_board();
  sig_inf.era_board();
  setfillstyle(1, 0);
  bar(0, 0, 639, 479);
  for_next_startup();
  close_surface();
  return 0;
}

void base() {
  panel menu(9, 10, 1, 30, 100, 0);
  menu.config_panel(30, 5, 3, 3, 5, 20, 5, 3, 5);
  menu.set_title("Menu", 0);
  const ui::menu_item items[] = {{"  File", file_if},        {" Symb Rate", sr_if},   {" Op mode", op_mode_if},
                        {" Err mode", err_mode_if}, {" BER mode", ber_mode_if}, {"  Tuner", tuner_if},
                        {" Demod IC", demod_if},    {"Hard Reset", hreset_if}, {"   Quit", exit_if}};
  ui::set_menu_items(menu, items);
  menu.enter_items = 1u << 7 | 1u << 8;  // Hard Reset, Quit
  set_ext_key_f(main_menu_key);
  key_hint();
  menu.dsp_panel();
  menu.select();
  menu.select_end();
}

int hreset_if(int, int, int) {
  int key;
  // Key 1 resets and the loop then waits for another key, so the item can be repeated without
  // leaving it. Any other code ends the loop and goes back to the caller.
  while ((key = default_f(0, 0, 0)) == 1) {
    data_out::event("hard-reset");
    n_reset(100, 10);
    platform::wait_ms(10);
    with_known_pll([](auto& d) { d.send(); });
    wr_all();
    platform::wait_ms(1);
    clr_vber();
  }
  return key;
}

int exit_if(int left_edge, int cell_y, int) {
  panel question(2, 5, 2, left_edge + 2, cell_y - 15, 0);
  question.config_panel(20, 3, 20, 20, 5, 16, 20, 3, 2);
  question.set_title("Sure ?", 0);
  question.chg_item_name(0, " Yes");
  question.chg_item_name(1, " No");
  question.set_item_func(0, ent_exitf);
  question.set_item_func(1, ent_exitf);
  question.enter_items = 0b11;
  const int key = default_f(0, 0, 0);
  // Only key 1 opens the question. Item 0 is Yes, so any other result of select returns 0 without
  // recording a quit.
  if (key != 1) return key;
  if (question.select() != 0) return 0;
  data_out::event("quit");
  return -1;
}

void for_next_startup() {
  box ask(80, 120, 8, 60, 30, 0);
  ask.set_margin(10, 10, 5, 5, 10, 10, 10);
  ask.set_color(1, 15, 15, 7);
  for (const char* text : {"                    Yes [Y] or  No [N]", " ",
                           " Would you like to save current setting for next session ?", " ", " "}) {
    ask.save_msg(text);
  }
  ask.dsp_log();
  int key;
  do {
    key = platform::key_read();
    if (key == 0) {
      platform::key_read();  // an extended key's scan code is no answer either
      // Inside do-while this jumps to the condition, where key 0 matches no answer, so the loop
      // reads again.
      continue;
    }
  } while (key != 'y' && key != 'Y' && key != 'n' && key != 'N');
  if (key == 'y' || key == 'Y') {
    char name[] = "last.cnf";
    if (wr_demodf(name) != 0) {
      ask.save_msg("                 Caution ! Can't save ");
      ask.save_msg(" ");
      ask.dsp_log();
      platform::wait_ms(2000);
      return;  // the set-up this run started from stays for the next
    }
  }
  drop_last_cnf();
}
