#include "files/config_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "files/listing.h"
#include "files/map_file.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "globals/status_boards.h"
#include "monitor/measure.h"
#include "platform/files/files.h"
#include "platform/runtime/run.h"
#include "stv0299/stv0299.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace {

constexpr double default_symb_rate = 21096000.0;
constexpr double min_symb_rate = 1000000.0;
constexpr double max_symb_rate = 50000000.0;  // the Symb Rate form's own limit
constexpr unsigned char default_pll_adr = 0xC2;
constexpr unsigned char default_demod_adr = 0xD0;

// A setting line after its '#' is read into this many characters, the
// terminator included; what does not fit is read as further entries.
constexpr int setting_buffer = 64;
// Register values the list has room for, before its end mark.
constexpr int reg_list_room = 99;

// What a file may set, the forms' own limits where a form sets it: a value
// outside is refused (the setting keeps its value), so that nothing a file
// brings in makes the writer write a line the reader cuts.
constexpr double max_if_hz = 20e9;  // a block converter's IF is set this way too
constexpr double max_xtal_hz = 100000000.0;
constexpr double min_rx_hz = 950000000.0, max_rx_hz = 2150000000.0;  // the Frequency form's

bool is_blank(int c) { return c == ' ' || c == '\t'; }

double to_double(const char* text) { return std::strtod(text, nullptr); }

// An address value: its base from the prefix; out of 0..255 gives fallback.
unsigned char to_address(const char* text, unsigned char fallback) {
  long v = 0;
  if (!files_detail::to_long_prefixed(text, &v) || v < 0 || v > 255) return fallback;
  return static_cast<unsigned char>(v);
}

void load_channel_map(const std::string& name) {
  if (name.empty() || rd_mapf(name.c_str()) != 0) return;
  std::snprintf(ch_tab_name, sizeof ch_tab_name, "%s", name.c_str());
  const double rx = with_active_pll([](auto& d) {
    d.ch_no(1);
    return d.rd_rxfrq();
  });
  show_rx(rx);
}

// One setting line: "KEY<blanks>value". The buffer holds this line only, so
// the numbers are read in place (the conversions stop at its end).
void apply_setting(const char* line) {
  std::size_t k = 0;
  while (line[k] && !is_blank(line[k]) && line[k] != '\n') ++k;
  const std::string_view key(line, k);
  std::size_t v = k;
  while (is_blank(line[v])) ++v;
  std::size_t end = v;
  while (line[end] && line[end] != '\n') ++end;
  const std::string_view value(line + v, end - v);
  const char* text = line + v;

  if (key == "IIC_MODE") {
    const std::string_view word = value.substr(0, value.find_first_of(" \t"));
    if (word == "DIRECT") iic_mode = 0;
    else if (word == "THROUGH") iic_mode = 1;
  } else if (key == "TUNER_IF") {
    // A value that is no number at all (inf, nan) would make every divider
    // meaningless: the setting keeps its value.
    if (const double f = to_double(text); std::abs(f) <= max_if_hz) {
      pll5055.if_frq(f);
      pll5659.if_frq(f);
    }
  } else if (key == "PLL_X'TAL") {
    if (const double f = to_double(text); f > 0 && f <= max_xtal_hz) {
      pll5055.xtal_f = f;
      pll5659.xtal_f = f;
    }
  } else if (key == "SYMBOL_RATE") {
    symb_rate = to_double(text);  // range-tested after the whole file
  } else if (key == "CH_TAB_FILE") {
    std::string name(value);
    while (!name.empty() && is_blank(name.back())) name.pop_back();
    load_channel_map(name);
  } else if (key == "RX_FRQUENCY") {
    if (const double f = to_double(text); f >= min_rx_hz && f <= max_rx_hz) start_up_rxf = f;
  } else if (key == "TU_PLL_ADDR") {
    const unsigned char a = to_address(text, default_pll_adr);
    pll5055.adr_byte = a;
    pll5659.adr_byte = a;
  } else if (key == "DEMOD_ADDR") {
    demod_adr = to_address(text, default_demod_adr);
  } else if (key == "TU_AFC_SW") {
    if (const int v = files_detail::to_int(text); v == 0 || v == 1) afc_sw = v;
  } else if (key == "DEMOD_PORT_COND") {
    if (const int v = files_detail::to_int(text); v >= 0 && v <= 2) ber_mode = v;  // the three BER modes
  }
}

int register_value(const std::string& token) {
  long v = 0;
  if (!files_detail::to_long_prefixed(token.c_str(), &v) || v < 0 || v > 255) return 0;
  return static_cast<int>(v);
}

}  // namespace

int is_file_exist(const char* file_name) { return files_detail::name_exists("*.cnf", file_name); }

int wr_demodf(const char* file_name) {
  struct Driver {
    double if_f, xtal, rx;
    unsigned adr;
  };
  const Driver d = with_active_pll([](auto& drv) {
    return Driver{drv.if_frq(), drv.xtal_f, drv.rd_rxfrq(), drv.adr_byte};
  });

  // The whole file first: a setting line longer than the reader reads (a
  // value no file could have brought in) is no save at all, rather than one
  // that reads back with every register shifted.
  std::string text;
  bool fits = true;
  std::array<char, 512> line{};  // large enough for "%f" of any double
  auto put = [&](const char* fmt, auto... args) {
    const int n = std::snprintf(line.data(), line.size(), fmt, args...);
    if (line[0] == '#' && (n < 0 || n - 1 > setting_buffer - 1)) fits = false;
    text += line.data();
  };
  put("#IIC_MODE\t%s\n", iic_mode == 0 ? "DIRECT" : "THROUGH");
  put("#TUNER_IF\t%f\n", d.if_f);
  put("#PLL_X'TAL\t%f\n", d.xtal);
  put("#SYMBOL_RATE\t%f\n", symb_rate);
  put("#CH_TAB_FILE\t%s\n", ch_tab_name);
  put("#RX_FRQUENCY\t%f\n", d.rx);
  put("#TU_PLL_ADDR\t0x%x\n", d.adr);
  put("#DEMOD_ADDR\t0x%x\n", static_cast<unsigned>(demod_adr));
  put("#TU_AFC_SW\t%d\n", afc_sw);
  put("#DEMOD_PORT_COND\t%d\n", ber_mode);
  put("%s", "% ---Register---\n");

  std::array<int, stv0299_reg_count + 1> regs{};
  merge_0299(regs.data());
  for (int i = 0; regs[i] != -1; ++i) put("0x%x\n", static_cast<unsigned>(regs[i]));
  if (!fits) return 1;

  FILE* fp = nullptr;
  if (open_wr_f(file_name, &fp)) return 1;
  std::fputs(text.c_str(), fp);
  return close_wr_f(file_name, fp);
}

int rd_demodf(const char* file_name) {
  FILE* fp = nullptr;
  if (open_rd_f(file_name, &fp)) return 1;

  // Registers the file gives no value for keep the value they have: the list
  // starts as the current shadow and the file's values overwrite it in order.
  std::array<int, reg_list_room + 1> regs{};
  merge_0299(regs.data());
  int n_regs = 0;

  auto get = [fp] { return platform::next_text_char(fp); };
  for (int c = get(); c != EOF; c = get()) {
    if (is_blank(c) || c == '\n') continue;
    if (c == '%') {
      while (c != EOF && c != '\n') c = get();
      if (c == EOF) break;
      continue;
    }
    if (c == '#') {
      std::array<char, setting_buffer> line{};
      int len = 0;
      while (len < setting_buffer - 1) {
        const int ch = get();
        if (ch == EOF) break;
        line[len++] = static_cast<char>(ch);
        if (ch == '\n') break;
      }
      apply_setting(line.data());
      continue;
    }
    std::string token(1, static_cast<char>(c));
    for (c = get(); c != EOF && !is_blank(c) && c != '\n'; c = get()) token += static_cast<char>(c);
    const int value = register_value(token);
    if (n_regs < reg_list_room) regs[n_regs++] = value;
    if (c == EOF) break;
  }

  close_rd_f(fp);
  regs.at(static_cast<std::size_t>(std::max(n_regs, stv0299_reg_count))) = -1;  // checked: the mark is the list's last entry
  expand_0299(regs.data());

  // NaN fails both comparisons: test for the good range.
  if (!(symb_rate >= min_symb_rate && symb_rate <= max_symb_rate)) symb_rate = default_symb_rate;
  get_sfr();
  return 0;
}

int ld_last_demodf() {
  if (!is_file_exist("last.cnf")) return 1;
  return rd_demodf("last.cnf") == 0 ? 0 : -1;
}

int ld_default_demodf() {
  if (!is_file_exist("default.cnf")) return 1;
  return rd_demodf("default.cnf") == 0 ? 0 : -1;
}

namespace {
// Not a "*.cnf" name: no listing shows it and no start loads it as it is.
constexpr char kLastAside[] = "last.cnf~";

bool last_aside() { return ::access(kLastAside, F_OK) == 0; }
}  // namespace

int del_last_cnf() {
  if (!is_file_exist("last.cnf")) return 1;
  if (platform::rename_file("last.cnf", kLastAside) != 0) {
    DeviceError = 0;
    return -1;
  }
  static const bool registered = [] {
    platform::at_end_of_run(restore_last_cnf);
    return true;
  }();
  (void)registered;
  return 0;
}

void drop_last_cnf() {
  if (last_aside() && platform::remove_file(kLastAside) != 0) DeviceError = 0;
}

void restore_last_cnf() {
  if (!last_aside() || is_file_exist("last.cnf")) return;
  if (platform::rename_file(kLastAside, "last.cnf") != 0) DeviceError = 0;
}

int get_cnf_list(char* f_name_arry) {
  return files_detail::list_base_names("*.cnf", f_name_arry, cnf_slot_size, cnf_list_max);
}
