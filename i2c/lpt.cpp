#include "i2c/lpt.h"

#include "globals/settings.h"
#include "platform/runtime/clock.h"
#include "platform/ports/i2c_adapter.h"
#include "platform/ports/port.h"

int lpt1 = 0, lpt2 = 0, lpt3 = 0;
int ad_pport = 0, ad_stat = 0, ad_cont = 0;
int cp_strb = 0, cp_aufd = 0, cp_init = 0, cp_slct = 0;
unsigned char p_data = 0;
int delay_const = 0;
uint32_t st_cnt = 0;

namespace {

constexpr uint8_t kSdaIn = 0x80;  // status bit 7
constexpr uint8_t kSclIn = 0x08;  // status bit 3
constexpr uint8_t kSdaOut = 0x80; // data bit 7: 1 pulls SDA low

bool is_lpt_address(int a) { return a == 0x378 || a == 0x3BC || a == 0x278; }

void write_control() {
  const int byte = cp_strb * 1 + cp_aufd * 2 + cp_init * 4 + cp_slct * 8;
  platform::outp(static_cast<unsigned>(ad_cont), static_cast<uint8_t>(byte));
}

void write_data() { platform::outp(static_cast<unsigned>(ad_pport), p_data); }

uint8_t status() { return platform::inp(static_cast<unsigned>(ad_stat)); }

}  // namespace

unsigned peek(unsigned segment, unsigned offset) { return platform::bios_word(segment, offset); }

int port_ini() {
  lpt1 = static_cast<int>(peek(0x40, 8));
  lpt2 = static_cast<int>(peek(0x40, 10));
  lpt3 = static_cast<int>(peek(0x40, 12));
  const int n = is_lpt_address(lpt1) + is_lpt_address(lpt2) + is_lpt_address(lpt3);
  ad_pport = lpt1;
  ad_stat = lpt1 + 1;
  ad_cont = lpt1 + 2;
  return n;
}

void scl_hi() {
  cp_slct = 1;
  write_control();
}

void scl_low() {
  cp_slct = 0;
  write_control();
}

void sda_hi() {
  p_data &= static_cast<unsigned char>(~kSdaOut);
  write_data();
}

void sda_low() {
  p_data |= kSdaOut;
  write_data();
}

void strb_wr(int bit_dat) {
  cp_strb = bit_dat ? 1 : 0;
  write_control();
}

int errbt_rd() { return (status() & kSclIn) ? 0 : 1; }

int scl_stat_rd() { return errbt_rd() ? 0 : 1; }

int sda_stat_rd() { return (status() & kSdaIn) ? 1 : 0; }

int interf_chk() {
  // An adapter clocks the bus itself: the lines cannot be tested, only whether
  // a transfer still goes through (a refusal is an answer; a fault or a
  // vanished adapter is not).
  if (auto* adapter = platform::i2c_adapter()) {
    uint8_t byte = 0;
    platform::I2cMsg probe{static_cast<uint8_t>(demod_adr >> 1), 0, 0, nullptr};
    if (adapter->read_probes) probe = {probe.addr, platform::kI2cRead, 1, &byte};
    const auto r = adapter->transfer(&probe, 1);
    return r == platform::I2cStatus::BusFault || r == platform::I2cStatus::Absent ? 1 : 0;
  }
  // The shadows stay as they are: the next SCL operation rewrites the control byte.
  platform::outp(static_cast<unsigned>(ad_cont), 0xD7);
  sda_hi();
  platform::wait_ms(1);
  if (!(status() & kSdaIn)) return 1;
  sda_low();
  platform::wait_ms(1);
  if (status() & kSdaIn) return 1;
  scl_hi();
  platform::wait_ms(1);
  if (scl_stat_rd() == 0) return 2;
  scl_low();
  platform::wait_ms(1);
  if (scl_stat_rd() == 1) return 2;
  return 0;
}

void delay() { platform::bus_delay(delay_const); }

void start_watch() { st_cnt = platform::tick_count(); }

double look_watch() {
  const auto diff = static_cast<int32_t>(platform::tick_count() - st_cnt);
  if (diff < 0) return -1.0;  // the counter was reset since the start
  return diff * platform::tick_seconds;
}

void p_reset(int hold, int wakeup) {
  strb_wr(0);
  strb_wr(1);
  platform::wait_ms(hold);
  strb_wr(0);
  platform::wait_ms(wakeup);
}

void n_reset(int hold, int wakeup) {
  strb_wr(1);
  strb_wr(0);
  platform::wait_ms(hold);
  strb_wr(1);
  platform::wait_ms(wakeup);
}
