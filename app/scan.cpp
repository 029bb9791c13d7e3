#include "app/scan.h"

#include <array>

#include "i2c/iic.h"
#include "i2c/calibration.h"
#include "i2c/lpt.h"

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

int prepare_bus(bool calibrate, std::FILE* out, std::FILE* fail_out, const char* fail_prefix) {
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
      // No diagnosis screen to show a bisection: short passes within the
      // standard find the same delay.
      if (calibrate) quick_timing(0.5, 4900);
      else delay_const = 0;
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

int run_scan(bool calibrate, std::FILE* out) {
  if (prepare_bus(calibrate, out, out) != 0) return 1;
  std::fputs("     0  2  4  6  8  a  c  e\n", out);
  for (int row = 0; row < 0x100; row += 0x10) {
    std::fprintf(out, "%02x:", row);
    for (int a = row; a < row + 0x10; a += 2) {
      if (slv_ack_chk(static_cast<unsigned char>(a)) == 0)
        std::fprintf(out, " %02x", a);
      else
        std::fputs(" --", out);
    }
    std::fputc('\n', out);
  }
  return 0;
}

int run_dump(bool calibrate, uint8_t addr, std::FILE* out) {
  if (prepare_bus(calibrate, out, out) != 0) return 1;
  constexpr int kCount = 0x35;
  std::array<unsigned char, 0x40> regs{};
  if (rd_stv(regs.data(), 0x00, kCount, addr, ignore_code) != 0) {
    std::fprintf(out, "0x%02x: no acknowledge\n", addr);
    return 1;
  }
  std::fputs("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n", out);
  for (int row = 0; row < kCount; row += 0x10) {
    std::fprintf(out, "%02x:", row);
    for (int i = row; i < row + 0x10 && i < kCount; ++i) std::fprintf(out, " %02x", regs[static_cast<std::size_t>(i)]);
    std::fputc('\n', out);
  }
  return 0;
}

}  // namespace app
