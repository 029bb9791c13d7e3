#include "stv0299/readback.h"

#include <algorithm>
#include <cstring>

#include "globals/data_out.h"
#include "globals/settings.h"
#include "i2c/errors.h"
#include "i2c/iic.h"

namespace s0299 {
namespace {

enum Owner : bool { tool = false, chip = true };

constexpr Field kFields[] = {
#define STV0299_FIELD_ROW(name, NAME, hi, lo) {#name, NAME, hi, lo},
    STV0299_FIELDS(STV0299_FIELD_ROW)
#undef STV0299_FIELD_ROW
};

struct Named {
  const char* name;
  unsigned char sub;
  bool chip_owned;
};

constexpr Named kNamed[] = {
#define STV0299_REGISTER_ROW(NAME, adr, owner) {#NAME, adr, owner},
    STV0299_REGISTERS(STV0299_REGISTER_ROW)
#undef STV0299_REGISTER_ROW
};

// The map's fields are grouped by register, so each register's fields are
// one run of the table.
std::span<const Field> fields_of(unsigned char sub) {
  const Field* first = std::find_if(std::begin(kFields), std::end(kFields), [&](const Field& f) { return f.sub == sub; });
  const Field* last = std::find_if(first, std::end(kFields), [&](const Field& f) { return f.sub != sub; });
  return {first, last};
}

struct Table {
  std::array<Register, stv0299_reg_count> regs{};
  Table() {
    for (int i = 0; i < stv0299_reg_count; ++i) {
      // Unnamed: only 0x0B goes out with the bulk write; the others are
      // never written, so the program has no byte of its own there.
      regs[static_cast<std::size_t>(i)] = {"", static_cast<unsigned char>(i), i != 0x0B, {}};
    }
    for (const Named& n : kNamed) regs[n.sub] = {n.name, n.sub, n.chip_owned, fields_of(n.sub)};
  }
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

const Register& register_at(int sub) { return table().regs.at(static_cast<std::size_t>(sub)); }

RegisterBytes shadow_bytes() {
  RegisterBytes out{};
  std::memcpy(out.data(), data, out.size());
  return out;
}

int chip_bytes(RegisterBytes& out) {
  std::array<unsigned char, stv0299_shadow_size> image{};
  if (rd_stv(image.data(), 0x00, stv0299_reg_count, demod_adr, demod_no_ack) != 0) return 1;
  std::copy_n(image.begin(), out.size(), out.begin());
  return 0;
}

int write_from_shadow(int sub) {
  if (sub < 0 || sub >= stv0299_reg_count || register_at(sub).read_only) return 1;
  const int r = wr_stv(data, static_cast<unsigned char>(sub), 1, demod_adr, demod_no_ack);
  // Only a byte the chip took is an event; a refusal shows as the caution line.
  if (r == 0) data_out::eventf("reg 0x%02x=0x%02x", sub, data[sub]);
  return r;
}

}  // namespace s0299
