/*
 * Records both synthesizer drivers once at start-up, and reset_tool_state puts that record back
 * along with the clock, settings and register shadow, so that an input starts from the same values
 * as the one before it. enter_scratch_dir must come before the first reset: until it has run, the
 * recorded rows are empty.
 */
#include "fuzz/harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "globals/lifetime.h"
#include "globals/settings.h"
#include "platform/runtime/clock.h"
#include "platform/files/files.h"
#include "platform/ports/port.h"
#include "stv0299/stv0299.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace fuzz {
namespace {

struct DriverSnapshot {
  double if_f;
  double xtal_f;
  unsigned char adr_byte;
  int conv_mode;
  std::vector<ch_data_str> rows;
};

template <typename D>
DriverSnapshot take(D& d) {
  DriverSnapshot s{d.if_frq(), d.xtal_f, d.adr_byte, d.conv_mode, {}};
  // Row 0 is kept too, so a max_ch of 2 gives three rows; restore gets the channel count back as
  // the size less one.
  s.rows.assign(d.dbs_ch, d.dbs_ch + d.max_ch + 1);
  return s;
}

template <typename D>
void restore(D& d, const DriverSnapshot& s) {
  const int n = static_cast<int>(s.rows.size()) - 1;
  // Comes before the rows are copied: an input may have left another channel count, and the loop
  // below writes indexes 0 to n.
  if (d.max_ch != n || d.ch_idx != 1) d.chg_max_ch(n);
  for (int row = 0; row <= n; ++row) d.dbs_ch[row] = s.rows[row];
  d.if_frq(s.if_f);
  d.xtal_f = s.xtal_f;
  d.adr_byte = s.adr_byte;
  d.conv_mode = s.conv_mode;
}

DriverSnapshot g_5055;
DriverSnapshot g_5659;
std::string g_scratch;

void remove_scratch() {
  if (!g_scratch.empty()) {
    // With an error_code a failed removal does not throw out of the exit handler.
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
  }
}

}  // namespace

void enter_scratch_dir(int* argc, char*** argv) {
  // Taken before chdir, since relative arguments refer to the caller's directory: corpus under
  // /home/u becomes /home/u/corpus.
  const std::string cwd = std::filesystem::current_path().string();
  for (int i = 1; i < *argc; ++i) {
    char*& arg = (*argv)[i];
    if (arg[0] == '-' || arg[0] == '/') continue;
    arg = strdup((cwd + "/" + arg).c_str());  // lives as long as the process
  }
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/dmt-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) {
    std::perror("fuzz scratch directory");
    std::exit(1);
  }
  g_scratch = tmpl;
  std::atexit(remove_scratch);

  platform::serve_only_from_memory(true);  // a name the input makes up is no file
  platform::reset_clock(platform::ClockKind::Virtual, 0);
  g_5055 = take(pll5055);
  g_5659 = take(pll5659);
}

void serve_input(const char* name, const uint8_t* data, size_t size) {
  platform::serve_from_memory(name, data, size);
}

void reset_tool_state() {
  platform::reset_clock(platform::ClockKind::Virtual, 0);
  platform::set_port_backend(nullptr);
  gval_init();
  demod_adr = 0xD0;
  demod_xtal = 4000000.0;
  symb_rate = 21096000.0;
  start_up_rxf = 1500000000.0;
  DeviceError = 0;
  std::memset(data, 0, sizeof data);
  restore(pll5055, g_5055);
  restore(pll5659, g_5659);
}

}  // namespace fuzz
