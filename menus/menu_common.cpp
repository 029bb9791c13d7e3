#include "menus/menu_common.h"

#include "platform/clock.h"
#include "platform/keyboard.h"

void make_grey_note(panel& note) {
  note.config_panel(3, 3, 5, 5, 5, 16, 5, 3, 2);
  note.set_color(7, 7, 7, 0, 0);
}

void show_note(panel& note, panel* beneath, int ms) {
  if (beneath) beneath->era_panel();
  note.dsp_panel();
  platform::wait_ms(ms);
  note.era_panel();
}

bool ask_yes_no() {
  for (;;) {
    const int c = platform::key_read();
    if (c == 0) {
      platform::key_read();  // scan code of an extended key
      continue;
    }
    if (c == 'y' || c == 'Y') return true;
    if (c == 'n' || c == 'N') return false;
  }
}
