/*
 * Lets the operator tune by frequency or by channel and set the synthesizer's port bits, charge
 * pump and address. tuner_if ties the cells to their handlers, and a handler returns the key that
 * ended it so the menus above can act on it. pll_type is read anew when a handler needs its
 * driver, so a change of synthesizer shows at the next use. Port and charge pump changes are
 * stored in the driver and sent at once, while successful tuning also updates the display and
 * emits a tune event.
 */
#include "menus/tuner_menu.h"

#include <cstdio>
#include <cstdlib>

#include "globals/data_out.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "menus/menu_common.h"
#include "menus/table_menu.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace {

using namespace menu_key;

// Remembered positions, restored on every visit.
int tuner_last_cell = 0;
int port5659_last_row = 0;
int port5055_last_row = 0;

// Takes Hz and writes MHz with three decimals: 1500000000 becomes "tune 1500.000".
void tell_tuned(double hz) { data_out::eventf("tune %.3f", hz / 1000000.0); }

template <class Driver>
int set_port(Driver& d, int bit, int value) {
  if (value != 0 && value != 1) return 1;
  // Stored first, because send takes no argument and works from what the driver holds.
  d.port_bit(bit, value);
  d.send();
  return 0;
}

// One row of a port form. Getter and setter are overloads of one name, and the member types decide
// which of the two an initializer means.
struct PortRow {
  char name[3];
  int (*get)();
  int (*set)(int);
};

// Builds the form from the rows, with N taken from the array so that the row count always fits.
// last_row is the caller's variable, which gives each synthesizer its own remembered position.
template <std::size_t N>
int port_form(int left_edge, int cell_y, PortRow (&rows)[N], int& last_row) {
  entry form(static_cast<int>(N), 6, 1, left_edge + 2, cell_y - 10, 0, 2, 4);
  form.config_panel(3, 3, 5, 30, 2, 16, 5, 3, 0);
  for (int i = 0; i < int(N); ++i) {
    form.set_row_name(i, rows[i].name);
    form.set_rd_func(i, rows[i].get);
    form.set_wr_func(i, rows[i].set);
    form.set_item_func(i, left_esc_f);
  }
  form.link_reg();
  form.dsp();
  form.act_cell_idx = last_row;
  const int key = form_loop(form);
  // Saved whichever key ended the form.
  last_row = form.act_cell_idx;
  return key;
}

// Steps through the charge pump settings. The cell number is the value given to cpc, so the order
// of names must follow the driver's codes.
template <class Driver, std::size_t N>
int cp_menu(Driver& d, int left_edge, int cell_y, const char* (&names)[N]) {
  panel menu(static_cast<int>(N), 6, 1, left_edge + 2, cell_y - 10, 0);
  make_choice_panel(menu, 25);
  int cell = d.cpc();
  // An out-of-range code is shown as cell 0 but not written back. With two names, a code of 3
  // shows the first, and the first pick then sets 1.
  if (cell < 0 || cell >= int(N)) cell = 0;
  show_choices(menu, names, int(N), cell);

  int key = wait_key(choice_key);
  while (picks(key)) {
    menu.select_end();
    cell = (cell + 1) % int(N);
    menu.act_cell_idx = cell;
    d.cpc(cell);
    menu.act_cell(cell);
    // Each pick is programmed at once, so stepping past a setting also sends it.
    d.send();
    key = default_f(0, 0, 0);
  }
  return leaves(key) ? leave : key;
}

}  // namespace

int tuner_if(int left_edge, int cell_y, int /*not_used*/) {
  panel menu(10, 10, 1, left_edge + 2, cell_y - 20, 0);
  menu.config_panel(3, 3, 5, 5, 2, 16, 5, 3, 0);
  static constexpr ui::menu_item items[10] = {
      {"Frequency", frq_if},     {" Ch Up", chup_if},      {" Ch Down", chdown_if},
      {"Port data", port_if},    {"CP Current", cp_cur_if}, {"Slave Addr", tu_adr_if},
      {" Ch Table", ld_tab_if},  {" IIC mode", iic_mode_if}, {" Tuner IF", if_if},
      {" PLL IC", pll_ic_if},
  };
  ui::set_menu_items(menu, items);
  menu.enter_items = 1u << 1 | 1u << 2;  // Ch Up, Ch Down act on Enter
  menu.act_cell_idx = tuner_last_cell;
  menu.dsp_panel();

  int key = wait_key([](int k) { return moves(k) || k == right; });
  // Right runs the cell's item; after its return the loop fetches a key, and another Right runs an
  // item again.
  while (key == right) {
    menu.select();
    menu.select_end();
    key = default_f(0, 0, 0);
  }
  tuner_last_cell = menu.act_cell_idx;
  return key;
}

int send_rxf(double bs_if) {
  car_frq = -1;
  // A nonzero result goes back to the form, and both the display and the tune event are then
  // skipped.
  const int r = with_active_pll([&](auto& d) { return d.direct(bs_if); });
  // The requested frequency, not the one the divider gives.
  if (r == 0) {
    show_rx(bs_if);
    tell_tuned(bs_if);
  }
  return r;
}

int frq_if(int left_edge, int cell_y, int /*not_used*/) {
  double v = with_active_pll([](auto& d) { return d.rd_rxfrq(); });
  entryf form(1, 18, 1, left_edge + 2, cell_y, 0, 8, 10);
  form.config_panel(20, 3, 5, 5, 2, 16, 5, 3, 2);
  form.set_title("BS IF [MHz]", 0);
  // Value and limits are in Hz, 950 to 2150 MHz, which is also the unit send_rxf expects.
  form.set_item_val(0, &v, 950000000.0, 2150000000.0);
  form.set_item_func(0, left_esc_f);
  form.set_wr_func(0, send_rxf);
  form.dsp();
  return form_loop(form);
}

// Steps up one channel per Enter and hands back the first other key. Nothing moves before the
// first Enter.
int chup_if(int /*left_edge*/, int /*cell_y*/, int /*not_used*/) {
  int key = left_esc_f(0, 0, 0);
  while (key == enter) {
    if (pll_type != 0) {
      car_frq = -1;
      pll5659.up();
      show_rx(pll5659.rd_rxfrq());
      tell_tuned(pll5659.rd_rxfrq());
    } else {
      pll5055.up();
      show_rx(pll5055.rd_rxfrq());
      tell_tuned(pll5055.rd_rxfrq());
    }
    key = left_esc_f(0, 0, 0);
  }
  return key;
}

int chdown_if(int /*left_edge*/, int /*cell_y*/, int /*not_used*/) {
  int key = left_esc_f(0, 0, 0);
  car_frq = -1;
  while (key == enter) {
    with_active_pll([](auto& d) {
      // The step comes first, so the display and the event both carry the frequency of the new
      // channel.
      d.down();
      show_rx(d.rd_rxfrq());
      tell_tuned(d.rd_rxfrq());
    });
    key = left_esc_f(0, 0, 0);
  }
  return key;
}

// PortRow holds plain function pointers, which cannot carry a driver or a bit number, so each pair
// fixes both. The digit after p is the bit passed on; the SP5055 pairs leave out bits 1 and 2.
int p0_5659() { return pll5659.port_bit(0); }
int p0_5659(int p_bit) { return set_port(pll5659, 0, p_bit); }
int p1_5659() { return pll5659.port_bit(1); }
int p1_5659(int p_bit) { return set_port(pll5659, 1, p_bit); }
int p2_5659() { return pll5659.port_bit(2); }
int p2_5659(int p_bit) { return set_port(pll5659, 2, p_bit); }
int p3_5659() { return pll5659.port_bit(3); }
int p3_5659(int p_bit) { return set_port(pll5659, 3, p_bit); }
int p0_5055() { return pll5055.port_bit(0); }
int p0_5055(int p_bit) { return set_port(pll5055, 0, p_bit); }
int p3_5055() { return pll5055.port_bit(3); }
int p3_5055(int p_bit) { return set_port(pll5055, 3, p_bit); }
int p4_5055() { return pll5055.port_bit(4); }
int p4_5055(int p_bit) { return set_port(pll5055, 4, p_bit); }
int p5_5055() { return pll5055.port_bit(5); }
int p5_5055(int p_bit) { return set_port(pll5055, 5, p_bit); }
int p6_5055() { return pll5055.port_bit(6); }
int p6_5055(int p_bit) { return set_port(pll5055, 6, p_bit); }
int p7_5055() { return pll5055.port_bit(7); }
int p7_5055(int p_bit) { return set_port(pll5055, 7, p_bit); }

int port_if(int left_edge, int cell_y, int not_used) {
  return pll_type != 0 ? port_5659_if(left_edge, cell_y, not_used)
                       : port_5055_if(left_edge, cell_y, not_used);
}

int port_5659_if(int left_edge, int cell_y, int /*not_used*/) {
  static PortRow rows[] = {
      {"P0", p0_5659, p0_5659}, {"P1", p1_5659, p1_5659},
      {"P2", p2_5659, p2_5659}, {"P3", p3_5659, p3_5659},
  };
  return port_form(left_edge, cell_y, rows, port5659_last_row);
}

int port_5055_if(int left_edge, int cell_y, int /*not_used*/) {
  // Rows are not bit numbers here: a remembered row of 1 reopens the form on P3.
  static PortRow rows[] = {
      {"P0", p0_5055, p0_5055}, {"P3", p3_5055, p3_5055}, {"P4", p4_5055, p4_5055},
      {"P5", p5_5055, p5_5055}, {"P6", p6_5055, p6_5055}, {"P7", p7_5055, p7_5055},
  };
  return port_form(left_edge, cell_y, rows, port5055_last_row);
}

int cp_cur_if(int left_edge, int cell_y, int not_used) {
  return pll_type != 0 ? cp_5659_if(left_edge, cell_y, not_used)
                       : cp_5055_if(left_edge, cell_y, not_used);
}

int cp_5055_if(int left_edge, int cell_y, int /*not_used*/) {
  // Cell 0 is 50 uA and cell 1 is 170 uA; two names make a pick a plain toggle.
  static const char* names[] = {" 50uA", " 170uA"};
  return cp_menu(pll5055, left_edge, cell_y, names);
}

int cp_5659_if(int left_edge, int cell_y, int /*not_used*/) {
  // Codes 0 to 3 in this order, so a pick at 1200 uA wraps round to 120 uA.
  static const char* names[] = {" 120uA", " 260uA", " 555uA", "1200uA"};
  return cp_menu(pll5659, left_edge, cell_y, names);
}

// The form starts from the active driver's address. The callback looks the driver up again when it
// writes, and the other driver keeps its own address.
int tu_adr_if(int left_edge, int cell_y, int /*not_used*/) {
  // Nothing is sent: the next transfer of the driver uses the new address.
  return slave_address_form(left_edge, cell_y - 20, with_active_pll([](auto& d) { return d.adr_byte; }),
                            [](unsigned char adr) { with_active_pll([&](auto& d) { d.adr_byte = adr; }); });
}
