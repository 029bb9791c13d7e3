// Driver of a tuner whose oscillator is set by an SP5659 synthesizer: a
// 17-bit divider, prescaler 1 or 2, fifteen reference ratios, four charge-pump
// currents and an operating mode, always sent as the complete five-byte
// message. Transmission and status reads normally go through hooks that route
// them through the demodulator's repeater. Error codes as for sp5055.
#pragma once
#include <array>
#include <cstdint>

#include "tuner/channel.h"
#include "tuner/sp5055.h"
#include "tuner/tuning.h"

// The lock-up wait, the port bits, the transmit and read hooks, direct,
// ch_no, up, down, the fine steps, the lock test and the whole-message sends are
// tuning::synthesizer's, alike for both drivers.
class sp5659 : public tuning::synthesizer<sp5659> {
 public:
  sp5659(unsigned char slv_adr, double xtal, double if_freq, void (*err_f)(int));

  // Reference ratio -> its 4-bit code; -1 for a ratio the chip does not have.
  static int get_5659refdiv(int ratio);

  int chk_chtab(int correct_sw);
  void cpc(int cp_select);  // 0..3 = 120, 260, 555, 1200 uA
  int cpc();
  int psc_div();
  int psc_div(int ratio);  // 1 or 2; 1 = refused
  int ref_div();
  int ref_div(int ratio);  // one of the fifteen ratios; 1 = refused
  int op_mode();
  void op_mode(int mode_data);  // 0..7

  void get_div();
  double rd_rxfrq();

  int send();
  int get_byte4();
  int get_byte5();
  int show_byte_data(int byte_no);


  unsigned char adr_byte;
  double xtal_f;
  int user_send_flg;
  int user_rd_flg;
  int (*send_func)();
  int (*rd_func)(unsigned char*);
  conv_union prog_div;
  int mode_code;
  double step_frq;
  double dir_frq;
  int offset_step;
  unsigned char rd_dat;
  int lkup_wait;

 private:
  friend class tuning::synthesizer<sp5659>;
  uint32_t& divider() { return prog_div.long_data; }
  int send_step() { return send(); }  // a fine step
  uint8_t div_high() { return prog_div.bytes.byte1 & 0x7F; }
  // The five programming bytes, address first.
  std::array<uint8_t, 5> message();
};
