#include "app/scan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <cstring>
#include <utility>

#include "app/progress.h"
#include "files/config_file.h"
#include "globals/settings.h"
#include "i2c/iic.h"
#include "i2c/calibration.h"
#include "i2c/lpt.h"
#include "i2c/transfer.h"
#include "platform/files/files.h"
#include "platform/ports/i2c_adapter.h"
#include "platform/runtime/signals.h"
#include "stv0299/readback.h"
#include "stv0299/stv0299.h"

namespace app {
namespace {

void select_port(int base) {
  ad_pport = base;
  ad_stat = base + 1;
  ad_cont = base + 2;
}

const char* line_result(int r) {
  switch (r) {
    case 0: return "pass";
    case 1: return "error SDA";
    default: return "error SCL";
  }
}

void ignore_code(int) {}

}  // namespace

void calibrate_quickly() {
  // No diagnosis screen to show a bisection: short passes within the
  // standard find the same delay.
  progress("calibrating the bus clock");
  quick_timing(0.5, 4900);
  clear_progress();
}

int prepare_bus(bool calibrate, std::FILE* out, std::FILE* fail_out, const char* fail_prefix) {
  if (auto* adapter = platform::i2c_adapter()) {
    // The adapter clocks the bus: no lines to test, nothing to calibrate;
    // whether a transfer goes through at all is the line test here.
    // At the demodulator's address, as the tables probe it.
    uint8_t byte = 0;
    platform::I2cMsg probe{static_cast<uint8_t>(0xD0 >> 1), 0, 0, nullptr};
    if (adapter->read_probes) probe = {static_cast<uint8_t>(0xD0 >> 1), platform::kI2cRead, 1, &byte};
    const platform::I2cStatus r = adapter->transfer(&probe, 1);
    if (r != platform::I2cStatus::BusFault && r != platform::I2cStatus::Absent) {  // a refusal is an answer
      if (out) std::fprintf(out, "%s: bus lines adapter\n", adapter->name().c_str());
      return 0;
    }
    if (fail_out)
      std::fprintf(fail_out, "%s%s: %s\n", fail_prefix, adapter->name().c_str(),
                   r == platform::I2cStatus::Absent ? "the adapter is gone" : "bus lines error");
    return 1;
  }
  port_ini();
  const std::array<int, 3> bases{lpt1, lpt2, lpt3};
  int first_result = -1;
  int first_index = 0;
  for (int i = 0; i < 3; ++i) {
    const int base = bases[static_cast<std::size_t>(i)];
    if (base == 0 && i > 0) continue;
    select_port(base);
    const int r = interf_chk();
    if (r == 0) {
      if (out) std::fprintf(out, "LPT%d 0x%x: bus lines pass\n", i + 1, static_cast<unsigned>(base));
      if (calibrate)
        calibrate_quickly();
      else
        delay_const = 0;
      return 0;
    }
    if (first_result < 0) {
      first_result = r;
      first_index = i;
    }
  }
  select_port(bases[static_cast<std::size_t>(first_index)]);
  if (fail_out)
    std::fprintf(fail_out, "%sLPT%d 0x%x: bus lines %s\n", fail_prefix, first_index + 1,
                 static_cast<unsigned>(bases[static_cast<std::size_t>(first_index)]), line_result(first_result));
  return 1;
}

namespace {

// The 8-bit addresses a module can have: the synthesizer's four, the
// demodulator's two.
bool module_address(int a) { return (a >= 0xC0 && a <= 0xC6) || a == 0xD0 || a == 0xD2; }

// Where a write could change a device (EEPROMs, and 0x30..0x37, where some
// write-protect themselves), an adapter's probe is a one-byte read.
bool read_to_probe(int a) { return (a >= 0x60 && a <= 0x6E) || (a >= 0xA0 && a <= 0xBE); }

// Which addresses the scan probes: on the port lines every even one, as
// always; on an adapter, a bus others share, the module's (or with
// --scan=all the 7-bit range a device can have, 0x08..0x77).
bool probed(int a, bool all) {
  if (!on_adapter()) return true;
  return all ? a >= 0x10 && a <= 0xEE : module_address(a);
}

// 0 acknowledged, 1 refused, 2 the bus failed (an adapter that stops
// reaching it, or goes away).
int probe(int a) {
  if (on_adapter() && read_to_probe(a)) {
    uint8_t byte = 0;
    I2cMsg m{static_cast<uint8_t>(a >> 1), platform::kI2cRead, 1, &byte};
    return i2c_transfer(&m, 1);
  }
  return slv_probe(static_cast<unsigned char>(a));
}

enum class Table { Done, Stopped, BusFailed };

// The probe table, one row of eight addresses at a time, each row written
// whole; an address not probed is blank. `hide` marks the addresses not to
// list (those of the main bus in the table behind the repeater); `open` runs
// before each probe. A bus that fails ends the table at that address with a
// line that says so: what follows would read as devices that do not answer.
Table probe_table(std::FILE* out, bool all, const std::array<bool, 0x80>* hide, std::array<bool, 0x80>* answered,
                  void (*open)() = nullptr) {
  // Write addresses, as the tool and the data sheets give them; i2c-tools
  // and sigrok show the 7-bit address (half of it).
  std::fputs("     0  2  4  6  8  a  c  e   8-bit addresses (i2cdetect: 7-bit, d0 = 68)\n", out);
  for (int row = 0; row < 0x100; row += 0x10) {
    if (platform::stop_signal() != 0) return Table::Stopped;
    char line[64];
    int at = std::snprintf(line, sizeof line, "%02x:", row);
    int end = at;
    for (int a = row; a < row + 0x10; a += 2) {
      if (!probed(a, all)) {
        at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "   ");
        continue;
      }
      if (open) open();
      const int probed_now = probe(a);
      if (probed_now == 2) {
        std::fprintf(out, "the bus failed at 0x%02x: the scan stops here\n", a);
        std::fflush(out);
        return Table::BusFailed;
      }
      const bool ack = probed_now == 0;
      if (answered) (*answered)[static_cast<std::size_t>(a / 2)] = ack;
      const bool shown = ack && !(hide && (*hide)[static_cast<std::size_t>(a / 2)]);
      at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), shown ? " %02x" : " --", a);
      end = at;
    }
    line[end] = '\0';
    std::fprintf(out, "%s\n", line);
    std::fflush(out);
  }
  return Table::Done;
}

// What a scan on an adapter will do, in one line.
std::string scan_plan(bool all) {
  const bool t1 = iic_mode == 1;
  std::string plan = "--scan will probe " + platform::i2c_adapter()->name() + " at ";
  plan += all ? "0x10..0xee" : "0xc0, 0xc2, 0xc4, 0xc6, 0xd0 and 0xd2";
  plan += " (8-bit addresses) ";
  if (platform::i2c_adapter()->read_probes)
    plan += "by one-byte reads";
  else if (all)
    plan += "by address-only writes, one-byte reads at 0x60..0x6e and 0xa0..0xbe";
  else
    plan += "by address-only writes";
  if (t1) plan += ", then open the repeater of 0xd0 (register 0x05) and probe behind it";
  return plan;
}

}  // namespace

bool confirm_probe(const std::string& what, std::FILE* in, std::FILE* err) {
  std::fprintf(err, "dmt31k: %s. Continue? [y/N] ", what.c_str());
  std::fflush(err);
  char answer[16] = {};
  if (!std::fgets(answer, sizeof answer, in)) return false;
  return answer[0] == 'y' || answer[0] == 'Y';
}

int run_scan(bool calibrate, std::FILE* out, const ScanScope& scope) {
  if (on_adapter() && scope.ask && !confirm_probe(scan_plan(scope.all), stdin, stderr)) {
    std::fputs("dmt31k: --scan: nothing probed\n", stderr);
    return 1;
  }
  if (prepare_bus(calibrate, out, out) != 0) return 1;
  const bool all = scope.all;
  std::array<bool, 0x80> main_bus{};
  if (const Table t = probe_table(out, all, nullptr, &main_bus); t != Table::Done) return t == Table::BusFailed ? 1 : 0;
  if (iic_mode != 1) return 0;  // t0: the tuner sits on the main bus, listed above
  // t1: the tuner answers only while the demodulator's repeater is open.
  // Opened for the probe from the chip's own I2CRPT byte, and put back. No
  // set-up is read here: the demodulator is at its built-in address.
  demod_adr = 0xD0;
  if (!main_bus[demod_adr / 2u] || rd_stv(&data[s0299::I2CRPT], s0299::I2CRPT, 1, demod_adr, ignore_code) != 0) {
    std::fprintf(out, "behind the repeater: not reached, the demodulator 0x%02x does not answer\n", demod_adr);
    std::fflush(out);
    return 0;
  }
  // Opened again before each probe, for a chip that closes it after a STOP.
  const int before = i2ct();
  std::fprintf(out, "behind the repeater of 0x%02x:\n", demod_adr);
  const Table t = probe_table(out, all, &main_bus, nullptr, [] { i2ct(1); });
  if (t == Table::BusFailed) return 1;  // nothing more goes through to close it
  i2ct(before);
  return 0;
}

namespace {

// --dump's read and table; 0 when the device answered (regs filled).
int dump_registers(bool calibrate, uint8_t addr, std::FILE* out, s0299::RegisterBytes& regs) {
  if (prepare_bus(calibrate, out, out) != 0) return 1;
  constexpr int kCount = stv0299_reg_count;
  std::array<unsigned char, 0x40> image{};
  if (rd_stv(image.data(), 0x00, kCount, addr, ignore_code) != 0) {
    std::fprintf(out, "0x%02x: no acknowledge\n", addr);
    return 1;
  }
  std::copy_n(image.begin(), regs.size(), regs.begin());
  std::fputs("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n", out);
  for (int row = 0; row < kCount; row += 0x10) {
    std::fprintf(out, "%02x:", row);
    for (int i = row; i < row + 0x10 && i < kCount; ++i) std::fprintf(out, " %02x", regs[static_cast<std::size_t>(i)]);
    std::fputc('\n', out);
  }
  return 0;
}

}  // namespace

int run_dump(bool calibrate, uint8_t addr, std::FILE* out) {
  s0299::RegisterBytes regs{};
  return dump_registers(calibrate, addr, out, regs);
}

int compare_lines(const s0299::RegisterBytes& file, const s0299::RegisterBytes& chip, std::FILE* out) {
  int n = 0;
  for (int sub = 0; sub < stv0299_reg_count; ++sub) {
    if (!s0299::differs(sub, file, chip)) continue;
    const char* name = s0299::register_at(sub).name;
    std::fprintf(out, "0x%02x%s%s: chip 0x%02x, file 0x%02x\n", sub, *name ? " " : "", name,
                 chip[static_cast<std::size_t>(sub)], file[static_cast<std::size_t>(sub)]);
    ++n;
  }
  return n;
}

namespace {

// The reader takes anything (a value that is no byte reads as 0, a line it
// does not know is skipped), as loading a set-up must; a comparison of such
// a file would report "no differences" for what is no set-up at all. Empty
// when the file is a set-up, else why not, with its line.
std::string why_no_set_up(const std::string& file) {
  std::FILE* fp = platform::open_read(file.c_str());
  if (!fp) return "cannot read the set-up " + file;
  std::string text;
  char buf[4096];
  constexpr std::size_t kMost = 1 << 20;  // a set-up is some 700 bytes
  for (std::size_t n; text.size() <= kMost && (n = std::fread(buf, 1, sizeof buf, fp)) > 0;) text.append(buf, n);
  platform::close_read(fp);
  if (text.size() > kMost) return file + ": over 1 MiB: not a set-up";
  int line_no = 0, values = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    ++line_no;
    const std::string where = file + ":" + std::to_string(line_no) + ": ";
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (const char ch : line) {
      const auto c = static_cast<unsigned char>(ch);
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return where + "not text: not a set-up";
    }
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '%') continue;
    if (line[first] == '#') {
      if (line.size() - first - 1 > 62) return where + "a setting line over 62 characters, which the reader cuts";
      continue;
    }
    for (std::size_t t = first; t < line.size();) {
      const std::size_t end = std::min(line.find_first_of(" \t", t), line.size());
      const std::string token = line.substr(t, end - t);
      char* stop = nullptr;
      errno = 0;
      const long v = std::strtol(token.c_str(), &stop, 0);
      if (errno != 0 || *stop != '\0' || token[0] == '-' || token[0] == '+' || v < 0 || v > 255)
        return where + "'" + token + "' is not a byte value";
      ++values;
      t = line.find_first_not_of(" \t", end);
      if (t == std::string::npos) break;
    }
  }
  if (values == 0) return file + ": no register values: not a set-up";
  return {};
}

}  // namespace

int run_compare(bool calibrate, uint8_t addr, const std::string& file, std::FILE* out, std::FILE* err) {
  if (const std::string why = why_no_set_up(file); !why.empty()) {
    std::fprintf(err, "dmt31k: %s\n", why.c_str());
    return 2;
  }
  // The file is read as File Load reads it, so its registers are the bytes
  // loading it would put into the shadow. A register the file gives no value
  // for keeps the shadow's byte; read over 0x00 and over 0xFF, such a byte
  // shows itself by differing, and is not compared.
  s0299::RegisterBytes over_00{}, from_file{};
  for (const auto& [fill, got] : {std::pair{0x00, &over_00}, std::pair{0xFF, &from_file}}) {
    std::memset(data, fill, stv0299_reg_count);
    if (rd_demodf(file.c_str()) != 0) {
      std::fprintf(err, "dmt31k: cannot read the set-up %s\n", file.c_str());
      return 2;
    }
    *got = s0299::shadow_bytes();
  }
  s0299::RegisterBytes chip{};
  if (const int r = dump_registers(calibrate, addr, out, chip); r != 0) return r;
  for (std::size_t i = 0; i < chip.size(); ++i)
    if (from_file[i] != over_00[i]) chip[i] = from_file[i];  // not in the file: nothing to compare
  return compare_lines(from_file, chip, out) > 0 ? 1 : 0;
}

}  // namespace app
