// The demodulator menu and its register forms, opened where the main menu
// opens them: " Demod IC" is its item 6, so demod_if gets (126, 268); the
// menu stands at (128, 68), 86 pixels wide, item k at y 70 + 19k, and the
// forms get left_edge 214 and that y.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "menu_rig.h"
#include "menus/demod_menu.h"

using namespace keys;

namespace {

constexpr int kFormX = 216;
int item_y(int k) { return 70 + 19 * k; }

struct Row {
  const char* label;
  int (*get)();
};

struct FormCase {
  const char* item;
  int (*handler)(int, int, int);
  int str_leng;
  int y_offset;
  int p_left;
  std::vector<Row> rows;
};

std::string hex(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", unsigned(v));
  return b;
}

// Text positions of row r of a form whose top is y0.
int row_text_y(int y0, int r) { return y0 + 3 + 19 * r + 4; }

std::vector<FormCase> all_forms() {
  auto g = [](int (*f)()) { return f; };
  return {
      {"  RCR", rcr_if, 6, 0, 50, {{"K", g(k)}, {"DIRCLK", g(dirclk)}, {"M", g(m)}}},
      {"  MACR", macr_if, 6, 0, 50,
       {{"STDBY", g(stdby)}, {"VCO SW", g(vco_sw)}, {"SERCLK", g(serclk)}, {"P", g(p)},
        {"ACRPRE", g(prescal)}, {"ACRDIV", g(divider)}}},
      {"  F22FR", f22fr_if, 6, 0, 60, {{"F22FR", g(f22fr)}}},
      {" I2CRPT", i2crpt_if, 6, 0, 50, {{"I2CT", g(i2ct)}, {"SCLT_V", g(sclt_val)}, {"SDAT_V", g(sdat_val)}}},
      {"  DACR", dac_if, 7, 0, 60, {{"DACMOD", g(dac_mode)}, {"DACR1", g(dac_msb)}, {"DACR2", g(dac_lsb)}}},
      {" DISEQC", diseqc_if, 7, -10, 60,
       {{"LKOUTP", g(lk_outp)}, {"LKCONF", g(lk_config)}, {"BURST", g(diseqc_burst)}, {"MODE", g(diseqc_mode)}}},
      {"  FIFO", fifo_if, 6, -10, 50,
       {{"FIFO", g(fifo_byte)}, {"INPORT", g(inp_port)}, {"SDAT_S", g(sdat_inp)}, {"EMPTY", g(fifo_empty)},
        {"FULL", g(fifo_full)}}},
      {"  IOCFG", iocfg_if, 7, -40, 60,
       {{"OP1_CNT", g(op1_cont)}, {"OP1_VAL", g(op1_val)}, {"OP0_CNT", g(op0_cont)}, {"OP0_VAL", g(op0_val)},
        {"NYQUIST", g(nyquist)}, {"IQ", g(iq)}}},
      {"  AGC1", agc1_if, 7, -10, 50,
       {{"DC", g(dc_offset)}, {"BETA", g(beta_agc1)}, {"LAGC", g(lagc)}, {"M1", g(agc1_ref)}, {"AGC1I", g(agc_int)}}},
      {" TMGREC", timing_if, 6, -10, 50,
       {{"ALPHA", g(alpha_tmg)}, {"BETA", g(beta_tmg)}, {"TLSR", g(tlsr)}, {"TLIR", g(tlir)}, {"RTF", g(rtf)}}},
      {"  AGC2", agc2_if, 7, -45, 70,
       {{"AGC2CO", g(agc2_co)}, {"AGC2REF", g(agc2_ref)}, {"AGC2I1", g(agc2i_msb)}, {"AGC2I2", g(agc2i_lsb)}}},
      {"  CLC", clc_if, 6, -30, 70,
       {{"DRT_SW", g(derot_sw)}, {"NIS_T", g(noise_est)}, {"ALPHAC", g(alpha_car)}, {"PDA", g(phase_det)},
        {"BATAC", g(beta_car)}}},
      {"  CFRLK", cfrlk_if, 6, -20, 50,
       {{"CFD", g(car_freq_dtc)}, {"CFCO", g(car_freq_co)}, {"LKTH", g(lk_dtc_thrs)}, {"CLDT", g(cldt)},
        {"CLDI", g(cldi)}, {"CFRM", g(cfrm)}, {"CFRL", g(cfrl)}}},
      {"  SFR", sfr_if, 6, -10, 50, {{"SFRH", g(sfrh)}, {"SFRM", g(sfrm)}, {"SFRL", g(sfrl)}}},
      {" FECMODE", fecm_if, 7, -10, 60, {{"FECMOD", g(fec_mode)}, {"OUTPTYP", g(outp_type)}, {"OUTPIMP", g(outp_imp)}}},
      {"  VTH", vth_if, 6, -20, 50,
       {{"VTH0", g(vth0)}, {"VTH1", g(vth1)}, {"VTH2", g(vth2)}, {"VTH3", g(vth3)}, {"VTH4", g(vth4)}}},
      {"  PR", pr_if, 6, -30, 60,
       {{"PR7/8", g(pr7_8)}, {"PR5/6", g(pr5_6)}, {"PR3/4", g(pr3_4)}, {"PR2/3", g(pr2_3)}, {"PR1/2", g(pr1_2)}}},
      {" VSEARCH", vsearch_if, 6, -25, 60,
       {{"SRCMOD", g(search_mode)}, {"FREEZE", g(freeze)}, {"SN", g(sn)}, {"TO", g(to)}, {"H", g(h)}}},
      {"  RS", rs_if, 7, -100, 50,
       {{"RS7", g(rs7)}, {"RS6", g(rs6)}, {"RS5", g(rs5)}, {"RS4", g(rs4)}, {"RS3", g(rs3)}, {"RS2", g(rs2)},
        {"RS1", g(rs1)}, {"RS0", g(rs0)}}},
      {" ERRCNT", errcnt_if, 6, -25, 60, {{"ERRMOD", g(err_mode)}, {"ERRSRC", g(err_src)}, {"NOE", g(noe)}}},
  };
}

// The form's frame, labels and the values of the shadow, as drawn.
void expect_form(const FormCase& f, int item) {
  const int y0 = item_y(item) + f.y_offset;
  const int rows = static_cast<int>(f.rows.size());
  const int right = kFormX + f.p_left + f.str_leng * 8 + 4 + 5;
  const int bottom = y0 + 3 + rows * 16 + (rows - 1) * 3 + 3;
  EXPECT_TRUE(screen::rect_is(kFormX, y0, kFormX + f.p_left - 1, y0 + 2, 7)) << f.item;
  EXPECT_TRUE(screen::rect_is(right, y0, right, bottom, 7)) << f.item;
  EXPECT_TRUE(screen::rect_is(right + 1, y0, right + 1, bottom, 0)) << f.item;
  EXPECT_TRUE(screen::rect_is(kFormX, bottom + 1, right, bottom + 1, 0)) << f.item;
  for (int r = 0; r < rows; ++r) {
    const std::string label = f.rows[r].label;
    const int y = row_text_y(y0, r);
    EXPECT_TRUE(screen::text_at(kFormX + (f.p_left - 8 * int(label.size())) / 2, y, label, 0, 7)) << f.item;
    EXPECT_TRUE(screen::text_at(kFormX + f.p_left + 2, y, hex(f.rows[r].get()), 0, 3)) << f.item << " " << label;
  }
}

}  // namespace

TEST(RegisterForms, EveryFormShowsItsRowsBesideItsItem) {
  MenuRig rig;
  const auto forms = all_forms();
  for (int k = 0; k < int(forms.size()); ++k) {
    rig.then([&, k] {
      expect_form(forms[k], k);
      if (k == 0 || k == 7 || k == 18) MenuRig::save_shot("demod_form_" + std::to_string(k));
    }, up);
    EXPECT_EQ(forms[k].handler(214, item_y(k), 0), 2) << forms[k].item;
    // Gone once its handler returns.
    EXPECT_TRUE(screen::rect_is(kFormX, item_y(k) + forms[k].y_offset, kFormX + 40, item_y(k) + forms[k].y_offset + 20, 0));
  }
}

TEST(RegisterForms, RcrAfterTheDefaultsShowsK0Dirclk0M17) {
  MenuRig rig;
  rig.then([] {
    EXPECT_TRUE(screen::text_at(268, row_text_y(70, 0), "0", 0, 3));
    EXPECT_TRUE(screen::text_at(268, row_text_y(70, 1), "0", 0, 3));
    EXPECT_TRUE(screen::text_at(268, row_text_y(70, 2), "17", 0, 3));
  }, esc);
  EXPECT_EQ(rcr_if(214, 70, 0), -1);
}

// Typing into a row: the field setter decides, the device follows at once.
TEST(RegisterForms, TypedValuesGoThroughTheFieldSetter) {
  struct Case {
    int (*handler)(int, int, int);
    int item;
    int p_left;
    std::string to_row;  // keys that move to the row
    std::string typed;
    std::string shown;        // cell text afterwards; "" = the field's value
    std::string transaction;  // expected on the bus, "" = none
    int (*field)() = nullptr;
  };
  const std::vector<Case> cases = {
      {rcr_if, 0, 50, "", "4", "0", ""},                             // K takes 0..3
      {rcr_if, 0, 50, "", "3", "3", "S d0+ 01+ d7+ P"},             // bits 7:6 = 11, M 17 kept
      {rcr_if, 0, 50, down, "2", "0", ""},                          // DIRCLK is one bit
      {f22fr_if, 2, 60, "", "FF", "FF", "S d0+ 04+ ff+ P"},         // a whole byte
      {agc1_if, 8, 50, down + down + down, "40", "", "", agc1_ref},  // M1 is six bits
  };
  for (const auto& c : cases) {
    MenuRig rig;
    // After Esc ends the editing the form waits for the next key; Up leaves.
    rig.keys(right + c.to_row + c.typed + enter);
    const int rows_down = static_cast<int>(c.to_row.size() / 2);
    const int y0 = item_y(c.item) + (c.item == 8 ? -10 : 0);
    rig.then([&] {
      const std::string shown = c.shown.empty() ? hex(c.field()) : c.shown;
      EXPECT_TRUE(screen::text_at(216 + c.p_left + 2, row_text_y(y0, rows_down), shown, 15, 1)) << c.typed;
    }, esc + up);
    EXPECT_EQ(c.handler(214, item_y(c.item), 0), 2);
    const auto writes = rig.trace_with("S d0+");
    if (c.transaction.empty()) {
      EXPECT_TRUE(writes.empty()) << c.typed << ": " << writes.front();
    } else {
      ASSERT_EQ(writes.size(), 1u) << c.typed;
      EXPECT_EQ(writes[0], c.transaction);
    }
  }
}

TEST(RegisterForms, EveryWriteSentIsLoggedChangedOrNot) {
  struct Case {
    std::string typed;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"0", {"reg 0x01=0x17"}},  // K is 0 already: sent all the same
      {"3", {"reg 0x01=0xd7"}},
      {"4", {}},  // refused: nothing sent, nothing logged
  };
  for (const auto& c : cases) {
    MenuRig rig;
    EventCatcher caught;
    rig.keys(right + c.typed + enter);
    rig.then([] {}, esc + up);
    EXPECT_EQ(rcr_if(214, item_y(0), 0), 2);
    EXPECT_EQ(rig.trace_with("S d0+ 01+").size(), c.events.size()) << c.typed;
    EXPECT_EQ(caught.events(), c.events) << c.typed;
  }
}

TEST(DemodMenu, UpWhileMacrIsShownOpensRcr) {
  MenuRig rig;
  rig.keys(right + down);  // into the column: RCR, then down to MACR
  rig.then([] {
    EXPECT_TRUE(screen::text_at(216 + (50 - 48) / 2, row_text_y(item_y(1), 5), "ACRDIV", 0, 7));
    EXPECT_TRUE(screen::text_at(135, item_y(1) + 4, "  MACR", 15, 1));
    MenuRig::save_shot("demod_macr");
  }, up);
  rig.then([] {
    EXPECT_TRUE(screen::text_at(216 + (50 - 48) / 2, row_text_y(item_y(0), 1), "DIRCLK", 0, 7));
    EXPECT_TRUE(screen::text_at(135, item_y(0) + 4, "  RCR", 15, 1));
    // MACR's form is gone: its last row stood below RCR's three.
    EXPECT_TRUE(screen::rect_is(216, row_text_y(item_y(1), 5), 260, row_text_y(item_y(1), 5) + 7, 0));
  }, left + up);
  EXPECT_EQ(demod_if(126, 268, 0), 2);
}

TEST(DemodMenu, EscAndLeftAreIgnoredUntilRightThenReturned) {
  MenuRig rig;
  rig.keys(esc + left + std::string("x"));
  rig.then([] { EXPECT_TRUE(screen::text_at(135, item_y(0) + 4, "  RCR", 0, 3)); }, right);
  // Inside: RCR's form takes Left as leaving, which ends the selection; the
  // next Left is skipped and Esc goes back to the main menu.
  rig.then([] { EXPECT_TRUE(screen::text_at(135, item_y(0) + 4, "  RCR", 15, 1)); }, left + left + esc);
  EXPECT_EQ(demod_if(126, 268, 0), 6);
}

TEST(DemodMenu, RemembersItsItemAndEachFormItsRow) {
  MenuRig rig;
  // Into RCR's form, down to M, leave the form; the column keeps RCR.
  rig.keys(right + down + down + esc + left);
  EXPECT_EQ(rcr_if(214, 70, 0), -1);
  rig.then([] { EXPECT_TRUE(screen::text_at(268, row_text_y(70, 2), "17", 15, 1)); }, esc + up);
  rig.keys(right);
  EXPECT_EQ(rcr_if(214, 70, 0), 2);

  // The column: down to item 3, out with Left, back to the main menu with Up.
  rig.keys(right + down + down + down);
  rig.then([] {}, left + left + up);
  EXPECT_EQ(demod_if(126, 268, 0), 2);
  rig.then([] {
    // Shown beside the main menu, not yet selected: nothing highlighted, but
    // Right starts on the remembered item.
    EXPECT_TRUE(screen::text_at(135, item_y(3) + 4, " I2CRPT", 0, 3));
  }, right);
  rig.then([] { EXPECT_TRUE(screen::text_at(135, item_y(3) + 4, " I2CRPT", 15, 1)); }, left + left + down);
  EXPECT_EQ(demod_if(126, 268, 0), 3);
}

TEST(DemodMenu, SlaveAddressMovesEveryLaterTransfer) {
  MenuRig rig;
  // Form at (216, 20 + 19 * 20 - 25), title band 25, label margin 60.
  const int y0 = item_y(20) - 25;
  rig.then([&] {
    EXPECT_TRUE(screen::text_at(216 + 15 + 60, y0 + 25 + 4, "d0", 0, 3));
    EXPECT_TRUE(screen::text_at(216 + (60 - 40) / 2, y0 + 25 + 4, "[Hex]", 0, 7));
    const int width = 60 + 6 * 8 + 30 + 5;
    EXPECT_TRUE(screen::text_at(216 + (width - 13 * 8) / 2, y0 + 5, "Slave Address", 0, 7));
    MenuRig::save_shot("demod_slave_adr");
  }, right + "D2" + enter + esc + left);
  EXPECT_EQ(demod_adr_if(214, item_y(20), 0), -1);
  EXPECT_EQ(demod_adr, 0xD2);
  EXPECT_TRUE(rig.trace_with("S d").empty()) << "the address is only stored";

  m(5);
  const auto lines = rig.trace_with("S d");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("S d2", 0), 0u) << lines[0];
}
