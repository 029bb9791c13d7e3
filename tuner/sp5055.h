// Driver of a tuner whose oscillator is set by an SP5055 synthesizer: a
// 15-bit divider in 125 kHz steps, a control byte with the charge pump and a
// port byte, sent directly on the bus; the lock flag read back after the
// lock-up wait. Outcomes go to the error handler: 0 done, 1 no acknowledge,
// 2 bus did not start, 3 channel out of range, 4 divider or frequency out of
// range, 5 not locked.
#pragma once
#include <array>
#include <cstdint>

#include "tuner/channel.h"
#include "tuner/tuning.h"

struct four_bytes {
  uint8_t byte0;  // least significant
  uint8_t byte1;
  uint8_t byte2;
  uint8_t byte3;
};

union conv_union {
  four_bytes bytes;
  uint16_t int_data;   // byte1:byte0
  uint32_t long_data;  // byte3:byte2:byte1:byte0
};
static_assert(sizeof(conv_union) == 4);


// The lock-up wait, the port bits, the transmit and read hooks, direct,
// ch_no, up, down, the fine steps, the lock test and the whole-message sends are
// tuning::synthesizer's, alike for both drivers.
class sp5055 : public tuning::synthesizer<sp5055> {
 public:
  sp5055(unsigned char slv_adr, double xtal, double if_freq, void (*err_f)(int));

  int chk_chtab(int correct_sw);  // 1 = a row breaks the rules; corrected when correct_sw
  void cpc(int cp_select);  // 0 or 1
  int cpc();

  void set_u_pdiv(int (*new_func)());
  void set_u_cpio(int (*new_func)());
  void clr_u_pdiv();
  void clr_u_cpio();

  void get_div();
  double rd_rxfrq();

  int send();
  int send_pdiv();
  int send_cpio();
  int get_byte4();
  int show_byte_data(int byte_no);

  int def_pdiv();
  int def_cpio();
  int exe_user_pdiv();
  int exe_user_cpio();

  unsigned char adr_byte;
  double xtal_f;
  int (*send_func)();
  int (*pdiv_func)();
  int (*cpio_func)();
  int (*rd_func)(unsigned char*);
  int user_send_flg;
  int user_pdiv_flg;
  int user_cpio_flg;
  int user_rd_flg;
  conv_union prog_div;
  double step_frq;
  double dir_frq;
  int offset_step;
  unsigned char rd_dat;
  int lkup_wait;

 private:
  friend class tuning::synthesizer<sp5055>;
  uint16_t& divider() { return prog_div.int_data; }
  int send_step() { return send_pdiv(); }  // a fine step
  int tx_reported(const uint8_t* bytes, int n);
  uint8_t div_high() { return prog_div.bytes.byte1 & 0x7F; }
  // The five programming bytes, address first.
  std::array<uint8_t, 5> message();
};
