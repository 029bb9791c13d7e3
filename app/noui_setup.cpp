#include "app/noui_setup.h"

#include <cstdio>
#include <optional>

#include "app/scan.h"
#include "app/report.h"
#include "control/startup.h"
#include "files/config_file.h"
#include "globals/data_out.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/calibration.h"
#include "i2c/lpt.h"
#include "i2c/transfer.h"
#include "monitor/measure.h"
#include "platform/runtime/clock.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace app {
namespace {

// One line, and the fault told to whoever records the run.
int fault(const char* event, const std::string& text) {
  data_out::event(event);
  return say(1, text);
}

uint64_t g_tuning_started_us = 0;

// A wait the calibration fits into with room to spare, on any port.
constexpr int kCalibrationFitsMs = 50;

}  // namespace

uint64_t tuning_started_us() { return g_tuning_started_us; }

int set_up_module(const Options& o, int iic_bus_speed) {
  if (prepare_bus(false, nullptr, stderr, "dmt31k: ") != 0) {
    data_out::event("bus-fail");
    return 1;
  }
  // The calibration clocks some 20 ms of test bytes: they go into the
  // tuning's lock-up wait, and the set-up before it is clocked at the
  // standard's top rate. Nothing to calibrate on an adapter.
  std::optional<platform::WorkInNextWait> calibration;
  if (iic_bus_speed != 0 && !on_adapter()) {
    delay_const = kUncalibratedDelayConst;
    calibration.emplace(kCalibrationFitsMs, calibrate_quickly);
  }

  {
    // The registers reach the chip once, by wr_all after the reset, as at
    // the window's start-up.
    const ShadowOnly before_reset;
    builtin_start_settings();
    default_set();
    if (!o.cnf.empty() && rd_demodf(o.cnf.c_str()) != 0) return say(2, "cannot read the set-up " + o.cnf);
    if (o.freq_mhz) start_up_rxf = *o.freq_mhz * 1000000.0;
    if (o.sr_msps && set_symbolr(*o.sr_msps * 1000000.0) != 0)
      return say(2, "--sr: the demodulator's master clock cannot be set to this symbol rate");
  }
  show_symbol_rate();

  // Earlier probes (the line test) leave no device flag behind.
  link_no_ack = tu_no_ack = unlock_error = iic_error = 0;
  n_reset(1, 1);
  wr_all();
  car_frq = -1;
  g_tuning_started_us = platform::now_us();
  if (!tune_start_up_frequency()) return fault("tuner-fail", "unknown PLL type: the tuner cannot be tuned");

  char line[64];
  if (iic_error == 1) return fault("bus-fail", "the bus stopped working during the set-up");
  if (link_no_ack == 1) {
    std::snprintf(line, sizeof line, "demodulator 0x%x does not respond", demod_adr);
    return fault("demod-fail", line);
  }
  if (tu_no_ack == 1) {
    std::snprintf(line, sizeof line, "tuner 0x%x does not respond",
                  with_active_pll([](auto& d) { return static_cast<unsigned>(d.adr_byte); }));
    return fault("tuner-fail", line);
  }
  return 0;
}

}  // namespace app
