#include "monitor/cycle.h"

#include <cmath>
#include <cstdlib>

#include "globals/data_out.h"
#include "globals/lifetime.h"
#include "globals/reading.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "monitor/averages.h"
#include "monitor/measure.h"
#include "platform/runtime/clock.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/speaker.h"
#include "stv0299/stv0299.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

int active_ftw = 0;
long free_start = 0;
long measure = 0;
double t_ber = 0.0;

namespace {

constexpr double mhz = 1000000.0;

// Waits `waits` times 10 ms, or less when a key comes.
void wait_unless_key(int waits) {
  for (int i = 0; i < waits && platform::key_pending() == 0; ++i) platform::wait_ms(10);
}

}  // namespace

namespace {
bool device_failed() { return iic_error == 1 || link_no_ack == 1 || tu_no_ack == 1 || unlock_error == 1; }

// A pass whose demodulator reads failed holds the previous pass's values
// where they failed: no output may take them for this pass's measurement.
// The recovery that follows withholds the readings and names the failure.
void complete_pass() {
  if (iic_error == 1 || link_no_ack == 1) data_out::pass_abandoned();
  else data_out::pass_done();
}
}  // namespace

int mon_cmdg() {
  int key;
  while ((key = platform::key_pending()) == 0 && !device_failed()) {
    rd_vstatus();
    if (afc_sw == 1) {
      // Offsets averaged before a tuning step belong to another frequency, so the average restarts
      // and this pass shows its own reading alone.
      off_ave.clr();
      afc_tune();
    }
    dsp_mong();
  }
  return key;
}

void dsp_mong() {
  reading::pass_begun();
  readings_resumed();
  rd_vstatus();
  show(Stat::car, get_cf());
  show(Stat::fsync, get_lk());
  show(Stat::prf, get_prf());
  show(Stat::ip0, rd_inp_port());
  show(Stat::agc1, static_cast<double>(rd_agc1i()));
  show(Stat::agc2, static_cast<double>(rd_agc2i()));
  set_act_symb();
  if (cf == 1) {
    show(Info::code_rate, get_cpr());
    show(Info::offset, get_car_offset() / mhz);
    show(Info::snr, get_snr());
  } else {
    show_placeholder(Info::code_rate);
    show_placeholder(Info::offset);
    show_placeholder(Info::snr);
  }
  if (err_sw == 0) {
    dsp_vber();
    rd_errcnt_h();
    complete_pass();
    platform::wait_ms(get_ect_time());  // one counting period paces the passes
  } else {
    // The pass completes before the pause that follows counted blocks, so
    // that every output shows it while the pause lasts.
    const bool counted = dsp_uncor();
    if (!counted) rd_errcnt_h();
    complete_pass();
    if (counted) {
      pause_after_blocks();
      rd_errcnt_h();
    }
  }
}

void dsp_vber() {
  if (lk == 0) {
    show_placeholder(Info::vber);
    return;
  }
  switch (ber_mode) {
    case 0:
      show(Info::vber, get_vber());
      break;
    case 1:
      // count is 1 after clr_vber(), so calls one to ten settle and the eleventh, at count 11, is
      // the first one shown.
      if (count > 10) {
        show(Info::vber, get_rst_vber());
      } else {
        get_rst_vber();  // settling periods: counted, not shown
      }
      break;
    case 2:
      dsp_term_vber();
      break;
    default:
      break;
  }
}

void dsp_term_vber() {
  t_ber += get_term_vber();
  // Starting at count 1, calls 1 to 49 only add up; the fiftieth finds count at 50 and shows the
  // sum over 50.
  if (count < 50) {
    ++count;
    return;
  }
  show(Info::vber, t_ber / count);
  count = 1;
  t_ber = 0.0;
}

bool dsp_uncor() {
  if (lk == 0) {
    stop_ftw();
    show_placeholder(Info::uncor);
    show_placeholder(Info::error_free);
    return false;
  }
  if (look_ftw() < 0) {
    // First locked pass: the counter still holds what came before the lock.
    show_placeholder(Info::uncor);
    show_placeholder(Info::error_free);
    rd_errcnt_h();
    start_ftw();
    return false;
  }
  const long n = rd_errcnt();
  show(Info::uncor, n);
  show(Info::error_free, static_cast<long>(look_ftw()));
  return n != 0;
}

void pause_after_blocks() {
  if (uncor_beep == 1) {
    platform::tone(880);
    platform::wait_ms(200);
    wait_unless_key(30);
    platform::silence();
  } else {
    platform::wait_ms(200);
    wait_unless_key(50);
  }
  start_ftw();
}

void start_ftw() {
  free_start = platform::calendar_seconds();
  active_ftw = 1;
}

void stop_ftw() { active_ftw = 0; }

double look_ftw() {
  // The negative value keeps a stopped watch apart from a run of 0 whole seconds; dsp_uncor()
  // tests the sign.
  if (active_ftw == 0) return -1.0;
  measure = platform::calendar_seconds();
  return static_cast<double>(measure - free_start);
}

void afc_tune() {
  if (pll_type == 0) {
    afc_tune_5055();
  } else {
    afc_tune_5659();
  }
}

int afc_tune_5055() { return 0; }

int afc_tune_5659() {
  rd_vstatus();
  if (cf == 0 && lk == 0) return 0;  // no carrier to follow
  if (std::abs(pll5659.show_offset()) > 25) return 0;  // already as far as allowed
  double offset = get_offset();
  if (std::fabs(offset) < 200000) return 0;

  const int pump = pll5659.cpc();
  pll5659.cpc(0);  // step with the smallest charge pump current
  pll5659.send();
  // Every exit from here on goes through this, so the charge pump setting is put back even after a
  // key or at the step limit.
  auto finish = [pump](int result) {
    pll5659.cpc(pump);
    pll5659.send();
    show_rx(pll5659.rd_rxfrq());
    return result;
  };
  while (std::fabs(offset) > 200000) {
    show(Info::offset, offset / mhz);
    const int step = offset > 0 ? pll5659.step_inc() : pll5659.step_dec();
    platform::wait_ms(20);
    if (std::abs(step) > 25) return finish(1);
    show_rx(pll5659.rd_rxfrq());
    if (platform::key_pending() != 0) return finish(-1);
    offset = get_offset();
  }
  return finish(0);
}
