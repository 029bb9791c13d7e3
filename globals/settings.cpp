/*
 * Holds the settings and error flags that the program shares as plain globals, and fills them at
 * start-up. gval_init sets defaults and read_start_options overrides some of them from the command
 * line, so the defaults have to come first or they would undo the options. setharderr registers
 * handler, which turns a failed device access into a DeviceError flag for other code to check.
 */
#include "globals/settings.h"

#include "platform/files/device_error.h"

#include <cctype>
#include <cstdio>
#include <cstring>

unsigned char demod_adr = 0;
double demod_xtal = 0.0;
double symb_rate = 0.0;
double start_up_rxf = 0.0;
char ch_tab_name[64] = "";
int demod_name = 0;
int sync_det_mod = 0;
int iic_mode = 0;
int pll_type = 0;
int ber_mode = 0;
int err_sw = 0;
int afc_sw = 0;
int uncor_beep = 0;
int car_frq = 0;
uint32_t count = 0;
double rst_ave = 0.0;
int link_no_ack = 0;
int iic_error = 0;
int id_error = 0;
int tu_no_ack = 0;
int unlock_error = 0;
int8_t DeviceError = 0;

// Not a full reset: symb_rate, err_sw, tu_no_ack and unlock_error, among others, keep their
// values.
void gval_init() {
  ch_tab_name[0] = '\0';
  demod_name = 0;
  sync_det_mod = 1;
  iic_mode = 1;
  pll_type = 1;
  ber_mode = 0;
  afc_sw = 0;
  uncor_beep = 0;
  count = 1;
  rst_ave = 0.0;
  link_no_ack = 0;
  iic_error = 0;
  id_error = 0;
}

int handler(unsigned, unsigned, unsigned*) {
  DeviceError = 1;
  return 0;  // "ignore": the failing operation returns to its caller
}

void cmdarg_help() {
  static const char* const guide[] = {
      "\n\t*** DMT_31? start-Up arguments guide ***\n",
      "\tIIC Bus speed adjustment\n",
      "\t\ti0\tOmit adjustment (Max speed)\n",
      "\t\ti1\t100kHz adjustment\n",
      "\tSync detect mode\n",
      "\t\tsc\tCarrier Sync\n",
      "\t\tsv\tViterbi Sync\n",
      "\t\tsf\tFrame Sync\n",
      "\tTuner IIC control\n",
      "\t\tt0\tparallel\n",
      "\t\tt1\tthrough\n",
      "\tTuner PLL IC selection\n",
      "\t\tp0\tSP5055\n",
      "\t\tp1\tSP5659\n",
      "\tPC port address\n",
      "\t\tl1\tLPT1\n",
      "\t\tl2\tLPT2\n",
      "\t\tl3\tLPT3\n",
  };
  for (const char* line : guide) std::fputs(line, stdout);
}

// Only an argument's first two characters count, in either case: "SF" and "sfx" both set
// sync_det_mod to 2. An unlisted value such as "i7" changes nothing, so the caller must initialise
// iic_bus_speed. The last repeat wins, and options ahead of an "h" have already been applied.
bool read_start_options(int argc, char** argv, int& iic_bus_speed) {
  for (int i = 1; i < argc; ++i) {
    char cmd_arg[64];
    std::strncpy(cmd_arg, argv[i], sizeof cmd_arg - 1);
    // strncpy adds no terminator when the argument has 63 characters or more.
    cmd_arg[sizeof cmd_arg - 1] = '\0';
    // tolower is undefined for negative char values, hence the unsigned cast.
    const char option = static_cast<char>(std::tolower(static_cast<unsigned char>(cmd_arg[0])));
    const char value = option ? static_cast<char>(std::tolower(static_cast<unsigned char>(cmd_arg[1]))) : '\0';
    switch (option) {
      case 'h':
        cmdarg_help();
        return false;
      case 'i':
        if (value == '0') iic_bus_speed = 0;
        if (value == '1') iic_bus_speed = 1;
        break;
      case 's':
        if (value == 'c') sync_det_mod = 0;
        if (value == 'v') sync_det_mod = 1;
        if (value == 'f') sync_det_mod = 2;
        break;
      case 't':
        if (value == '0') iic_mode = 0;
        if (value == '1') iic_mode = 1;
        break;
      case 'p':
        if (value == '0') pll_type = 0;
        if (value == '1') pll_type = 1;
        break;
      default:
        break;  // unknown letters (l1..l3 among them) and "--" options are not ours
    }
  }
  return true;
}

void setharderr() {
  platform::set_device_error_handler(handler);
  // Cleared here so that a later 1 means a failure since this call.
  DeviceError = 0;
}
