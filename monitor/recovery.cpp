#include "monitor/recovery.h"

#include "globals/data_out.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/iic.h"
#include "i2c/lpt.h"
#include "monitor/cycle.h"
#include "platform/runtime/clock.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "stv0299/bulk.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

char bus_er_msg[] = "Caution ! : IIC Bus doesn't work";
char tu_er_msg[] = "Caution ! : Tuner doesn't respond";
char de_er_msg[] = "Caution ! : Demod doesn't respond";
char tu_ulk_msg[] = "Caution ! : Tuner doesn't Lock";
int bus_er_on = 0, tu_er_on = 0, de_er_on = 0, tu_ulk_on = 0;

namespace {

constexpr int line_x = 50;
constexpr int bus_y = 0, tu_y = 18, de_y = 36, ulk_y = 54;

// Colour 15 shows a line; colour 0, the background, erases exactly its glyphs.
void line(const char* text, int y, int colour) {
  setcolor(colour);
  outtextxy(line_x, y, text);
  // The rows are 18 pixels apart in the order of data_out::Caution.
  data_out::caution(static_cast<data_out::Caution>(y / (tu_y - bus_y)), colour != 0);
}

void reprogram_tuner() {
  with_known_pll([](auto& d) { d.send(); });
}

// One probe's outcome: a device still failing keeps its caution line shown;
// one that answers has its error cleared and its line erased (true).
bool settle(bool answered, int& error, int& shown, const char* text, int y) {
  if (!answered) {
    shown = 1;
    line(text, y, 15);
    return false;
  }
  error = 0;
  shown = 0;
  line(text, y, 0);
  return true;
}

bool any_error() { return iic_error == 1 || link_no_ack == 1 || tu_no_ack == 1 || unlock_error == 1; }

}  // namespace

void er_dsp_chk() {
  // An erased line is no longer shown: a screen redrawn later must not bring it back.
  auto erase = [](int error, int& shown, const char* text, int y) {
    if (error != 0 || shown != 1) return;
    shown = 0;
    line(text, y, 0);
  };
  erase(link_no_ack, de_er_on, de_er_msg, de_y);
  erase(tu_no_ack, tu_er_on, tu_er_msg, tu_y);
  erase(iic_error, bus_er_on, bus_er_msg, bus_y);
  erase(unlock_error, tu_ulk_on, tu_ulk_msg, ulk_y);
}

void show_device_cautions() {
  auto show = [](int error, int& shown, const char* text, int y) {
    if (error != 1) return;
    // Over a picture: the line's own row is cleared first so it reads.
    setfillstyle(1, 0);
    bar(0, y, line_x + textwidth(text) + 1, y + 9);
    settle(false, error, shown, text, y);
  };
  show(iic_error, bus_er_on, bus_er_msg, bus_y);
  show(tu_no_ack, tu_er_on, tu_er_msg, tu_y);
  show(link_no_ack, de_er_on, de_er_msg, de_y);
}

void er_dsp_again() {
  struct Row { const char* text; int y; int on; };
  for (const Row& r : {Row{bus_er_msg, bus_y, bus_er_on}, Row{tu_er_msg, tu_y, tu_er_on},
                       Row{de_er_msg, de_y, de_er_on}, Row{tu_ulk_msg, ulk_y, tu_ulk_on}}) {
    // Drawn here, not through line(): what the log was told has not changed.
    setcolor(r.on ? 15 : 0);
    outtextxy(line_x, r.y, r.text);
  }
}

int error_recov() {
  er_dsp_chk();
  if (any_error()) withhold_readings();  // no stale reading beside a caution line
  int key;
  while ((key = platform::key_pending()) == 0 && any_error()) {
    // A pass that can reach no device (a PLL type without a driver), or whose
    // every probe is refused at once (an adapter gone: no transfer, no bus
    // time), would otherwise spin without the virtual clock moving: a
    // headless run would never reach its end.
    const uint64_t round_began = platform::now_us();
    bool on_the_bus = link_no_ack == 1 || iic_error == 1;
    if (link_no_ack == 1) {
      const bool answered = slv_ack_chk(demod_adr) == 0;
      if (!answered) p_reset(1, 1);
      if (settle(answered, link_no_ack, de_er_on, de_er_msg, de_y)) {
        reprogram_tuner();
        wr_all();
      }
    }
    if (tu_no_ack == 1) {
      int ack = 1;  // a PLL type without a driver never answers
      on_the_bus = with_known_pll([&](auto& d) { ack = slv_ack_chk(d.adr_byte); }) || on_the_bus;
      if (settle(ack == 0, tu_no_ack, tu_er_on, tu_er_msg, tu_y)) reprogram_tuner();
    }
    if (unlock_error == 1) {
      int locked = 0;
      on_the_bus = with_known_pll([&](auto& d) { locked = d.is_lock(); }) || on_the_bus;
      settle(locked != 0, unlock_error, tu_ulk_on, tu_ulk_msg, ulk_y);
    }
    if (iic_error == 1 && settle(interf_chk() == 0, iic_error, bus_er_on, bus_er_msg, bus_y)) {
      reprogram_tuner();
      p_reset(1, 1);
      platform::wait_ms(10);
      wr_all();
    }
    if (!on_the_bus || platform::now_us() == round_began) platform::wait_ms(1);
  }
  // One device's recovery can clear another's error (the tuner reprogrammed
  // through the repeater once the demodulator is back): its line goes too.
  er_dsp_chk();
  return key;
}

int er_mon() {
  // A pass that records a failure hands back to the recovery at once, so the
  // caution line replaces stale readings without waiting for a key.
  int key;
  do {
    error_recov();
    key = mon_cmdg();
    data_out::passes_pause();
  } while (key == 0);
  return key;
}

void er_mon_hook() { er_mon(); }

void typing_mon_hook() {
  hold_boards(true);
  mon_cmdg();
  data_out::passes_pause();
  hold_boards(false);
}
