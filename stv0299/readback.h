// The chip beside its shadow: what every sub-address 0x00..0x34 is (name,
// fields, whether the program or the chip owns it), the shadow bytes, the
// bytes the chip holds now, and writing one register back from the shadow.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "stv0299/stv0299.h"

namespace s0299 {

using RegisterBytes = std::array<uint8_t, stv0299_reg_count>;

struct Field {
  const char* name;  // the field accessor's name
  unsigned char sub;
  int hi, lo;
  int value(uint8_t byte) const { return (byte >> lo) & ((1 << (hi - lo + 1)) - 1); }
};

struct Register {
  const char* name;  // "" for the unnamed 0x0B, 0x27, 0x2E..0x30
  unsigned char sub;
  // Changed by the demodulator itself (identity, status, AGC, measurement,
  // counters), or never written by the program (0x27, 0x2E..0x30): a chip
  // byte there that differs from the shadow is no difference.
  bool read_only;
  std::span<const Field> fields;  // in the map's order; empty for the unnamed
};

// sub 0x00..0x34.
const Register& register_at(int sub);

// The 53 shadow bytes 0x00..0x34 (no bus traffic).
RegisterBytes shadow_bytes();

// Reads 0x00..0x34 from the demodulator at demod_adr in one read transaction
// into `out`, leaving the shadow alone; the outcome goes to demod_no_ack as
// for every demodulator transfer. 0 read, 1 not (out unchanged).
int chip_bytes(RegisterBytes& out);

// A writable register whose chip byte is not its shadow byte.
inline bool differs(int sub, const RegisterBytes& shadow, const RegisterBytes& chip) {
  return !register_at(sub).read_only && shadow[static_cast<std::size_t>(sub)] != chip[static_cast<std::size_t>(sub)];
}

// Sends one writable register from the shadow, as a register form does, and
// logs it as a `reg` event once the chip acknowledged it (the shadow keeps
// its byte either way: it is what the chip should hold). 1 for a read-only
// register (nothing sent), else the write's result.
int write_from_shadow(int sub);

}  // namespace s0299
