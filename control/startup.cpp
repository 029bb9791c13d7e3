#include "control/startup.h"

#include <array>
#include <cstdio>
#include <optional>

#include "files/config_file.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "i2c/iic.h"
#include "i2c/calibration.h"
#include "i2c/lpt.h"
#include "i2c/transfer.h"
#include "platform/ports/i2c_adapter.h"
#include "platform/runtime/waits.h"
#include "platform/screen/keyboard.h"
#include "stv0299/bulk.h"
#include "stv0299/stv0299.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"
#include "ui/box.h"

namespace {

// The box keeps its own copy of every line; these build the fixed texts.
struct Line {
  char text[64];
  explicit Line(const char* s) { std::snprintf(text, sizeof text, "%s", s); }
  Line(const char* fmt, unsigned value) { std::snprintf(text, sizeof text, fmt, value); }
};

void append(box& b, const Line& line) { b.wr_msg(line.text); }
void replace(box& b, int k, const Line& line) { b.wr_msg(k, line.text); }

const char* const kPortLine = "PC port address            ----- 0x%x";
const char* const kLptLines[] = {"IIC Bus line check         ----- LPT1", "IIC Bus line check         ----- LPT2",
                                 "IIC Bus line check         ----- LPT3"};
const char* const kBusPass = "IIC Bus line check         ----- pass";
const char* const kBusError = "IIC Bus line check         ----- error";
const char* const kBusSkip = "IIC Bus line check         ----- skip";
const char* const kBusAdapter = "IIC Bus line check         ----- adapter";
const char* const kClockAdapter = "IIC Clock speed adjust     ----- adapter";
const char* const kPrompt = "      Abort [A] or Retry [R] ?";

// Reads one key; an extended key's scan code is read too, so that it never
// reaches whatever reads keys next.
int read_plain_key() {
  const int k = platform::key_read();
  if (k == 0) {
    platform::key_read();
    return 0;
  }
  return k;
}

enum class Answer { Abort, Retry, Ignore };

Answer ask_abort_retry(box& b) {
  replace(b, 0, Line(kPrompt));
  while (true) {
    switch (read_plain_key()) {
      case 'a': case 'A': return Answer::Abort;
      case 'r': case 'R': return Answer::Retry;
      case 'i': case 'I': return Answer::Ignore;
      default: break;
    }
  }
}

void use_port(int base) {
  ad_pport = base;
  ad_stat = base + 1;
  ad_cont = base + 2;
}

void show_pass(box& b) {
  b.back();
  replace(b, 0, Line(kBusPass));
}

// Abort and Ignore end the bus check (false = the user aborted); Retry
// leaves it to the caller to test again.
std::optional<bool> settle(box& b, Answer a) {
  switch (a) {
    case Answer::Abort:
      b.era_box();
      return false;
    case Answer::Ignore:
      b.back();
      replace(b, 0, Line(kBusSkip));
      return true;
    case Answer::Retry:
      break;
  }
  return std::nullopt;
}

// The port line, the LPT1 line and a blank line, each followed by its wait.
void show_first_port(box& b, int base, int wait_port, int wait_blank) {
  append(b, Line(kPortLine, static_cast<unsigned>(base)));
  platform::pause_ms(wait_port);
  append(b, Line(kLptLines[0]));
  platform::pause_ms(wait_port);
  append(b, Line(" "));
  platform::pause_ms(wait_blank);
}

// One recognised port: test it, and on failure ask until it passes.
// Returns false when the user aborted.
bool check_single_port(box& b) {
  show_first_port(b, ad_pport, 200, 500);
  if (interf_chk() == 0) {
    show_pass(b);
    return true;
  }
  replace(b, 1, Line(kBusError));
  platform::pause_ms(1000);
  while (true) {
    if (auto done = settle(b, ask_abort_retry(b))) return *done;
    replace(b, 0, Line(" "));
    platform::pause_ms(1000);
    if (interf_chk() == 0) {
      show_pass(b);
      return true;
    }
  }
}

// Two or three recognised ports: try each in BIOS order, then ask; a retry
// starts again from LPT1.
bool check_several_ports(box& b, int n) {
  const std::array<int, 3> bases{lpt1, lpt2, lpt3};
  show_first_port(b, lpt1, 300, 1000);
  while (true) {
    if (interf_chk() == 0) {
      show_pass(b);
      return true;
    }
    for (int i = 1; i < n; ++i) {
      use_port(bases[static_cast<std::size_t>(i)]);
      replace(b, 2, Line(kPortLine, static_cast<unsigned>(ad_pport)));
      replace(b, 1, Line(kLptLines[i]));
      platform::pause_ms(1000);
      if (interf_chk() == 0) {
        show_pass(b);
        return true;
      }
    }
    replace(b, 1, Line(kBusError));
    platform::pause_ms(500);
    if (auto done = settle(b, ask_abort_retry(b))) return *done;
    replace(b, 0, Line(" "));
    platform::pause_ms(500);
    use_port(lpt1);
    replace(b, 2, Line(kPortLine, static_cast<unsigned>(ad_pport)));
    replace(b, 1, Line(kLptLines[0]));
    platform::pause_ms(1000);
  }
}

void calibrate_bus(box& b, int clk_speed) {
  if (clk_speed == 0) {
    delay_const = 0;
    return;
  }
  append(b, Line("IIC Clock speed adjust     ----- 100kHz"));
  // The bisection's first passes clock the bus far above 100 kHz; the quick
  // search lands within one delay of where it ends, every phase in the
  // standard, in milliseconds instead of seconds.
  const int r = quick_timing(0.5, 4900);
  b.back();
  append(b, Line(r == -1 ? "IIC Clock speed adjust     ----- fault" : "IIC Clock speed adjust     ----- pass"));
  platform::pause_ms(200);
}

// A kernel adapter clocks the bus itself: it is named where the port address
// stands, and the line test and the calibration have nothing to do.
void show_adapter(box& b) {
  append(b, Line(platform::i2c_adapter()->name().c_str()));
  platform::pause_ms(200);
  append(b, Line(kBusAdapter));
  platform::pause_ms(200);
  append(b, Line(kClockAdapter));
  platform::pause_ms(200);
}

}  // namespace

void opn_msg() {
  box title(140, 120, 11, 40, 30, 0);
  title.set_margin(10, 10, 5, 5, 10, 10, 10);
  title.set_color(1, 15, 15, 7);
  for (const char* text : {"     Demodulator :  STV0299", "         PLL 2   :  SP5659", "         PLL 1   :  SP5055",
                           " ", "                   April, 9, 00  ", " ", "                          Ver 1.0", " ",
                           "  TEVRO QXR NIM Evaluation Tool", " "}) {
    title.save_msg(text);
  }
  title.dsp_log();
  platform::pause_ms(1000);
  title.era_msg();
  title.era_box();
}

void builtin_start_settings() {
  symb_rate = 21096000;
  demod_xtal = 4000000;
  demod_adr = 0xD0;
  pll5659.adr_byte = 0xC2;
  start_up_rxf = 1500000000;
  afc_sw = 0;
  pll5659.ch_idx = 1;
}

bool tune_start_up_frequency() {
  return with_known_pll([](auto& d) {
    d.direct(start_up_rxf);
    show_rx(d.rd_rxfrq());
  });
}

int demod_init_setup() {
  builtin_start_settings();
  // A file without (all) register lines leaves the registers it does not
  // give as they are: the defaults, never the zeros of an empty shadow.
  reg_default();
  restore_last_cnf();  // left aside by a run that was killed
  if (ld_last_demodf() == 0) {
    del_last_cnf();  // the previous run's settings serve one start only
    return 0;
  }
  return ld_default_demodf() == 0 ? 0 : 1;
}

void default_set() {
  reg_default();
  pll5055.if_frq(0.0);
  pll5659.if_frq(0.0);
}

int what_your_name() {
  const int r = rd_id();
  start_up_progress_for_update().identity_read = true;
  if (r != 0) return -1;
  demod_name = data[0x00];
  return demod_name;
}

StartUpProgress& start_up_progress_for_update() {
  static StartUpProgress p;
  return p;
}

const StartUpProgress& start_up_progress() { return start_up_progress_for_update(); }

int inital_setupg(int clk_speed) {
  box diag(140, 120, 10, 40, 30, 0);
  diag.set_color(1, 15, 15, 7);
  diag.set_title("Initialization diagnosis", 0);
  diag.dsp_log();

  if (on_adapter()) {
    show_adapter(diag);
  } else {
    const int n = port_ini();
    if (n == 1 && !check_single_port(diag)) return 1;
    if (n >= 2 && !check_several_ports(diag, n)) return 1;
    calibrate_bus(diag, clk_speed);
  }

  if (iic_mode == 0) {
    unsigned char adr = 0;
    if (with_known_pll([&](auto& d) { adr = d.adr_byte; })) {
      append(diag, Line("Tuner response check       ----- 0x%x", adr));
      platform::pause_ms(300);
      diag.back();
      if (slv_ack_chk(adr) != 0) tu_no_ack = 1;
      append(diag, Line(tu_no_ack == 1 ? "Tuner response check       ----- fault"
                                       : "Tuner response check       ----- pass"));
      platform::pause_ms(200);
    } else {
      append(diag, Line("    Caution!: Unknown PLL type"));
      tu_no_ack = 1;
    }
  }

  n_reset(1, 1);

  append(diag, Line("Demodulator response check ----- 0x%x", demod_adr));
  platform::pause_ms(500);
  diag.back();
  if (slv_ack_chk(demod_adr) != 0) {
    link_no_ack = 1;
    append(diag, Line("Demodulator response check ----- fault"));
  } else {
    append(diag, Line("Demodulator response check ----- pass"));
  }
  platform::pause_ms(200);

  append(diag, Line("Demodulator ID check       ----- STV0X99"));
  platform::pause_ms(1000);
  diag.back();
  what_your_name();
  if (demod_name == 0xA1) {
    id_error = 0;
    append(diag, Line("Demodulator ID check       ----- STV0299"));
  } else {
    id_error = 1;
    append(diag, Line("Demodulator ID check       ----- fault"));
  }
  platform::pause_ms(200);

  if (iic_mode == 1) append(diag, Line("Tuner controll  ----- via demodulator"));

  append(diag, Line(" "));
  append(diag, Line("    *** Press any key to start ***"));
  append(diag, Line(" "));
  read_plain_key();
  diag.era_box();
  return 0;
}
