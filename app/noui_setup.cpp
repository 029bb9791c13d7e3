#include "app/noui_setup.h"

#include <cstdio>

#include "app/scan.h"
#include "control/startup.h"
#include "files/config_file.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/lpt.h"
#include "monitor/measure.h"
#include "stv0299/bulk.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace app {
namespace {

int refuse(int status, const char* what, const char* detail = "") {
  std::fprintf(stderr, "dmt31k: %s%s\n", what, detail);
  return status;
}

}  // namespace

int set_up_module(const Options& o, int iic_bus_speed) {
  if (prepare_bus(iic_bus_speed != 0, nullptr, stderr, "dmt31k: ") != 0) return 1;

  builtin_start_settings();
  default_set();
  if (!o.cnf.empty() && rd_demodf(o.cnf.c_str()) != 0) return refuse(2, "cannot read the set-up ", o.cnf.c_str());
  if (o.freq_mhz) start_up_rxf = *o.freq_mhz * 1000000.0;
  if (o.sr_msps && set_symbolr(*o.sr_msps * 1000000.0) != 0)
    return refuse(2, "--sr: the demodulator's master clock cannot be set to this symbol rate");
  sig_inf.wr_value(2, symb_rate / 1000000.0, 4);

  // Earlier probes (the line test) leave no device flag behind.
  link_no_ack = tu_no_ack = unlock_error = iic_error = 0;
  n_reset(1, 1);
  wr_all();
  car_frq = -1;
  const bool known = with_known_pll([](auto& d) {
    d.direct(start_up_rxf);
    sig_inf.wr_value(0, d.rd_rxfrq() / 1000000.0, 3);
  });
  if (!known) return refuse(1, "unknown PLL type: the tuner cannot be tuned");

  char line[64];
  if (iic_error == 1) return refuse(1, "the bus stopped working during the set-up");
  if (link_no_ack == 1) {
    std::snprintf(line, sizeof line, "demodulator 0x%x does not respond", demod_adr);
    return refuse(1, line);
  }
  if (tu_no_ack == 1) {
    std::snprintf(line, sizeof line, "tuner 0x%x does not respond",
                  with_active_pll([](auto& d) { return static_cast<unsigned>(d.adr_byte); }));
    return refuse(1, line);
  }
  return 0;
}

}  // namespace app
