/*
 * Drives the demodulator menu and its twenty register forms from one table. A menu item calls a
 * small function that passes a table index to reg_form, which builds the form, runs its key loop
 * and returns the key that ended it. Reads go straight to the register model's getters; writes
 * pass through generated wrappers that also log the register bytes sent. The active row of each
 * form and the highlighted menu item live in file-level variables, so reopening a form or the menu
 * returns to the same place.
 */
#include "menus/demod_menu.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "globals/data_out.h"
#include "globals/settings.h"
#include "menus/menu_common.h"
#include "stv0299/stv0299.h"

namespace {

using namespace menu_key;

// The label holds seven characters and its terminator, as in "OP1_CNT"; a longer literal does not
// compile. The accessors are plain function pointers, so a row cannot carry state of its own.
struct FieldRow {
  char label[8];
  int (*get)();
  int (*set)(int);
};

// Sizes both the row array and the generated writer table. The RS form uses all eight, so a longer
// form needs this raised.
constexpr int max_rows = 8;

// One register form: its rows and the geometry that differs between forms.
struct RegForm {
  int rows;
  // Label width in characters; the labels of a form must fit in it.
  int str_leng;
  // Added to the caller's cell_y: with cell_y 300, the RS form (-100) is placed at 200.
  int y_offset;
  int p_left;
  // Just the first `rows` entries are filled; the rest have null accessors and must not be called.
  FieldRow row[max_rows];
};

// Field rows name the accessors of the register model; the getter and the
// setter share the field's name and are told apart by their signatures.
RegForm forms[] = {
    {3, 6, 0, 50, {{"K", k, k}, {"DIRCLK", dirclk, dirclk}, {"M", m, m}}},
    {6, 6, 0, 50,
     {{"STDBY", stdby, stdby}, {"VCO SW", vco_sw, vco_sw}, {"SERCLK", serclk, serclk},
      {"P", p, p}, {"ACRPRE", prescal, prescal}, {"ACRDIV", divider, divider}}},
    {1, 6, 0, 60, {{"F22FR", f22fr, f22fr}}},
    {3, 6, 0, 50, {{"I2CT", i2ct, i2ct}, {"SCLT_V", sclt_val, sclt_val}, {"SDAT_V", sdat_val, sdat_val}}},
    {3, 7, 0, 60, {{"DACMOD", dac_mode, dac_mode}, {"DACR1", dac_msb, dac_msb}, {"DACR2", dac_lsb, dac_lsb}}},
    {4, 7, -10, 60,
     {{"LKOUTP", lk_outp, lk_outp}, {"LKCONF", lk_config, lk_config},
      {"BURST", diseqc_burst, diseqc_burst}, {"MODE", diseqc_mode, diseqc_mode}}},
    {5, 6, -10, 50,
     {{"FIFO", fifo_byte, fifo_byte}, {"INPORT", inp_port, inp_port}, {"SDAT_S", sdat_inp, sdat_inp},
      {"EMPTY", fifo_empty, fifo_empty}, {"FULL", fifo_full, fifo_full}}},
    {6, 7, -40, 60,
     {{"OP1_CNT", op1_cont, op1_cont}, {"OP1_VAL", op1_val, op1_val}, {"OP0_CNT", op0_cont, op0_cont},
      {"OP0_VAL", op0_val, op0_val}, {"NYQUIST", nyquist, nyquist}, {"IQ", iq, iq}}},
    {5, 7, -10, 50,
     {{"DC", dc_offset, dc_offset}, {"BETA", beta_agc1, beta_agc1}, {"LAGC", lagc, lagc},
      {"M1", agc1_ref, agc1_ref}, {"AGC1I", agc_int, agc_int}}},
    {5, 6, -10, 50,
     {{"ALPHA", alpha_tmg, alpha_tmg}, {"BETA", beta_tmg, beta_tmg}, {"TLSR", tlsr, tlsr},
      {"TLIR", tlir, tlir}, {"RTF", rtf, rtf}}},
    {4, 7, -45, 70,
     {{"AGC2CO", agc2_co, agc2_co}, {"AGC2REF", agc2_ref, agc2_ref},
      {"AGC2I1", agc2i_msb, agc2i_msb}, {"AGC2I2", agc2i_lsb, agc2i_lsb}}},
    {5, 6, -30, 70,
     {{"DRT_SW", derot_sw, derot_sw}, {"NIS_T", noise_est, noise_est}, {"ALPHAC", alpha_car, alpha_car},
      {"PDA", phase_det, phase_det}, {"BATAC", beta_car, beta_car}}},
    {7, 6, -20, 50,
     {{"CFD", car_freq_dtc, car_freq_dtc}, {"CFCO", car_freq_co, car_freq_co},
      {"LKTH", lk_dtc_thrs, lk_dtc_thrs}, {"CLDT", cldt, cldt}, {"CLDI", cldi, cldi},
      {"CFRM", cfrm, cfrm}, {"CFRL", cfrl, cfrl}}},
    {3, 6, -10, 50, {{"SFRH", sfrh, sfrh}, {"SFRM", sfrm, sfrm}, {"SFRL", sfrl, sfrl}}},
    {3, 7, -10, 60,
     {{"FECMOD", fec_mode, fec_mode}, {"OUTPTYP", outp_type, outp_type}, {"OUTPIMP", outp_imp, outp_imp}}},
    {5, 6, -20, 50,
     {{"VTH0", vth0, vth0}, {"VTH1", vth1, vth1}, {"VTH2", vth2, vth2}, {"VTH3", vth3, vth3},
      {"VTH4", vth4, vth4}}},
    {5, 6, -30, 60,
     {{"PR7/8", pr7_8, pr7_8}, {"PR5/6", pr5_6, pr5_6}, {"PR3/4", pr3_4, pr3_4},
      {"PR2/3", pr2_3, pr2_3}, {"PR1/2", pr1_2, pr1_2}}},
    {5, 6, -25, 60,
     {{"SRCMOD", search_mode, search_mode}, {"FREEZE", freeze, freeze}, {"SN", sn, sn},
      {"TO", to, to}, {"H", h, h}}},
    {8, 7, -100, 50,
     {{"RS7", rs7, rs7}, {"RS6", rs6, rs6}, {"RS5", rs5, rs5}, {"RS4", rs4, rs4},
      {"RS3", rs3, rs3}, {"RS2", rs2, rs2}, {"RS1", rs1, rs1}, {"RS0", rs0, rs0}}},
    {3, 6, -25, 60, {{"ERRMOD", err_mode, err_mode}, {"ERRSRC", err_src, err_src}, {"NOE", noe, noe}}},
};
constexpr int form_count = int(std::size(forms));

// A form's write, told to the log as the register bytes it sent: a value
// the field already had is sent all the same, so it is logged too.
std::vector<std::pair<unsigned char, unsigned char>> sent_ranges;

// Returns the setter's own result. On a nonzero result nothing is logged, even if some ranges were
// already reported.
int told_write(int (*set)(int), int value) {
  // The list is shared by all writes, so what the previous one left must go first.
  sent_ranges.clear();
  // The hook captures nothing, which is why the ranges are collected in a file-level variable. It
  // is installed just around the setter, so transfers made elsewhere are not taken for this form's
  // write.
  s0299_sending = [](unsigned char first, unsigned char count) { sent_ranges.emplace_back(first, count); };
  const int r = set(value);
  s0299_sending = nullptr;
  if (r != 0) return r;
  // A range is a first register and a count: first 0x1f with count 3 gives three log lines, for
  // 0x1f, 0x20 and 0x21. The values come from the register model after the setter has returned,
  // and the upper bound keeps the index inside it.
  for (const auto& [first, count] : sent_ranges)
    for (int i = first; i < first + count && i < stv0299_reg_count; ++i)
      data_out::eventf("reg 0x%02x=0x%02x", i, data[i]);
  return r;
}

// One plain function per form row (the forms take function pointers).
template <std::size_t F, std::size_t R>
int told_field(int value) {
  // Looks the setter up in the table when called, so the wrapper itself needs no more than its two
  // indices.
  return told_write(forms[F].row[R].set, value);
}
template <std::size_t F, std::size_t... R>
constexpr std::array<int (*)(int), max_rows> row_writers(std::index_sequence<R...>) {
  // Expands to told_field<F, 0> up to told_field<F, 7>. Wrappers are made for unused rows too;
  // they would call a null setter, but reg_form installs none of them.
  return {told_field<F, R>...};
}
template <std::size_t... F>
constexpr auto form_writers(std::index_sequence<F...>) {
  // One array of eight writers for each form, in table order.
  return std::array{row_writers<F>(std::make_index_sequence<max_rows>())...};
}
// Indexed as writers[form][row], with the same indices as forms. It is built at compile time and
// grows by itself when a form is added to the table.
constexpr auto writers = form_writers(std::make_index_sequence<form_count>());

// Active row of each register form, kept for the rest of the run.
std::array<int, form_count> last_act_idx{};
// Highlighted item of the demodulator menu.
int demod_last_item = 0;

// Builds the form afresh on each call; the one thing carried over is the active row. The `which`
// index is not checked, so it must be below form_count.
int reg_form(int which, int left_edge, int cell_y) {
  RegForm& f = forms[which];
  entry form(f.rows, f.str_leng, 1, left_edge + 2, cell_y + f.y_offset, 0, 2, 4);
  form.config_panel(3, 3, 5, f.p_left, 2, 16, 5, 3, 0);
  for (int i = 0; i < f.rows; ++i) {
    form.set_row_name(i, f.row[i].label);
    form.set_rd_func(i, f.row[i].get);
    // The logging wrapper goes in here, not the row's own setter; installing f.row[i].set would
    // still write the register but leave the log without it.
    form.set_wr_func(i, writers[static_cast<std::size_t>(which)][static_cast<std::size_t>(i)]);
    form.set_item_func(i, left_esc_f);
  }
  form.link_reg();
  // Restored before dsp(), so the form is first drawn with the remembered row active.
  form.act_cell_idx = last_act_idx[which];
  form.dsp();
  const int key = form_loop(form);
  // Saved while the form still exists, whichever key closed it.
  last_act_idx[which] = form.act_cell_idx;
  return key;
}

}  // namespace

// The number in each of these functions is a position in forms. Inserting a form anywhere but at
// the end shifts the later ones, and these numbers must follow.
int rcr_if(int l, int y, int) { return reg_form(0, l, y); }
int macr_if(int l, int y, int) { return reg_form(1, l, y); }
int f22fr_if(int l, int y, int) { return reg_form(2, l, y); }
int i2crpt_if(int l, int y, int) { return reg_form(3, l, y); }
int dac_if(int l, int y, int) { return reg_form(4, l, y); }
int diseqc_if(int l, int y, int) { return reg_form(5, l, y); }
int fifo_if(int l, int y, int) { return reg_form(6, l, y); }
int iocfg_if(int l, int y, int) { return reg_form(7, l, y); }
int agc1_if(int l, int y, int) { return reg_form(8, l, y); }
int timing_if(int l, int y, int) { return reg_form(9, l, y); }
int agc2_if(int l, int y, int) { return reg_form(10, l, y); }
int clc_if(int l, int y, int) { return reg_form(11, l, y); }
int cfrlk_if(int l, int y, int) { return reg_form(12, l, y); }
int sfr_if(int l, int y, int) { return reg_form(13, l, y); }
int fecm_if(int l, int y, int) { return reg_form(14, l, y); }
int vth_if(int l, int y, int) { return reg_form(15, l, y); }
int pr_if(int l, int y, int) { return reg_form(16, l, y); }
int vsearch_if(int l, int y, int) { return reg_form(17, l, y); }
int rs_if(int l, int y, int) { return reg_form(18, l, y); }
int errcnt_if(int l, int y, int) { return reg_form(19, l, y); }

// The form gets the current address to start from and a callback that stores the new one in
// demod_adr.
int demod_adr_if(int left_edge, int cell_y, int /*not_used*/) {
  // Not checked against any device: later transfers show whether it answers.
  return slave_address_form(left_edge, cell_y - 25, demod_adr, [](unsigned char adr) { demod_adr = adr; });
}

int demod_if(int left_edge, int cell_y, int /*not_used*/) {
  static constexpr ui::menu_item items[21] = {
      {"  RCR", rcr_if},       {"  MACR", macr_if},     {"  F22FR", f22fr_if},  {" I2CRPT", i2crpt_if},
      {"  DACR", dac_if},      {" DISEQC", diseqc_if},  {"  FIFO", fifo_if},    {"  IOCFG", iocfg_if},
      {"  AGC1", agc1_if},     {" TMGREC", timing_if},  {"  AGC2", agc2_if},    {"  CLC", clc_if},
      {"  CFRLK", cfrlk_if},   {"  SFR", sfr_if},       {" FECMODE", fecm_if},  {"  VTH", vth_if},
      {"  PR", pr_if},         {" VSEARCH", vsearch_if}, {"  RS", rs_if},       {" ERRCNT", errcnt_if},
      {"Slave ADR", demod_adr_if},
  };
  // The 21 here must match the size of items: twenty register forms and the slave address.
  panel menu(21, 9, 1, left_edge + 2, cell_y - 200, 0);
  menu.config_panel(2, 2, 5, 5, 2, 16, 5, 3, 0);
  ui::set_menu_items(menu, items);
  menu.act_cell_idx = demod_last_item;
  menu.dsp_panel();

  // Other keys are ignored until the user either moves on, which skips the loop below, or enters
  // the menu with Right.
  int key = wait_key([](int k) { return moves(k) || k == right; });
  while (key == right) {
    menu.select();
    menu.select_end();
    // Left is swallowed here, so it does not close the menu. Right goes round again with the item
    // now highlighted, and another key ends the menu and is returned.
    do key = default_f(0, 0, 0);
    while (key == left);
  }
  demod_last_item = menu.act_cell_idx;
  return key;
}
