// A bare bit-banging master on the port registers, independent of the tool's
// own bus code, so that the simulated bus is tested on its own. Every call is
// one register access.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/ports/port.h"

// The bus protocol, clocked by any master that can set the two wires and
// read SDA back (Master's scl(), sda() and sda_in()).
template <class Master>
class BitBang {
 public:
  // Also a repeated START when called inside a transfer.
  void start() {
    sda(true);
    scl(true);
    sda(false);
    scl(false);
  }
  void stop() {
    sda(false);
    scl(true);
    sda(true);
  }
  // `bits` (1..8) of the byte from the top, then, all eight sent, the
  // acknowledge clock. SCL is low on entry and on return. Returns true when
  // acknowledged.
  bool write(uint8_t byte, int bits = 8) {
    for (int bit = 7; bit >= 0 && bit > 7 - bits; --bit) {
      sda(((byte >> bit) & 1) != 0);
      scl(true);
      scl(false);
    }
    if (bits < 8) return false;
    sda(true);
    scl(true);
    const bool ack = !master().sda_in();
    scl(false);
    return ack;
  }
  uint8_t read(bool ack) {
    sda(true);
    unsigned v = 0;
    for (int i = 0; i < 8; ++i) {
      scl(true);
      v = (v << 1) | (master().sda_in() ? 1U : 0U);
      scl(false);
    }
    sda(!ack);
    scl(true);
    scl(false);
    sda(true);
    return static_cast<uint8_t>(v);
  }

 private:
  Master& master() { return static_cast<Master&>(*this); }
  void scl(bool high) { master().scl(high); }
  void sda(bool high) { master().sda(high); }
};

struct Wire : BitBang<Wire> {
  unsigned base = 0x378;
  uint8_t data = 0;
  uint8_t control = 0;

  void scl(bool high) { set_control(0x08, high); }
  void rst(bool level) { set_control(0x01, level); }
  void sda(bool high) {  // high = released
    data = high ? 0x00 : 0x80;
    platform::outp(base, data);
  }
  uint8_t status() { return platform::inp(base + 1); }
  bool sda_in() { return (status() & 0x80) != 0; }
  bool scl_in() { return (status() & 0x08) != 0; }

  // Whole transfers; false when something was not acknowledged.
  bool write_regs(uint8_t addr, uint8_t sub, const std::vector<uint8_t>& bytes) {
    start();
    bool ok = write(addr) && write(sub);
    for (size_t i = 0; ok && i < bytes.size(); ++i) ok = write(bytes[i]);
    stop();
    return ok;
  }
  bool read_regs(uint8_t addr, uint8_t sub, size_t n, std::vector<uint8_t>& out) {
    start();
    bool ok = write(addr) && write(sub);
    stop();
    if (!ok) return false;
    start();
    ok = write(static_cast<uint8_t>(addr | 1));
    for (size_t i = 0; ok && i < n; ++i) out.push_back(read(i + 1 < n));
    stop();
    return ok;
  }
  bool probe(uint8_t addr) {
    start();
    const bool ack = write(addr);
    stop();
    return ack;
  }

 private:
  void set_control(uint8_t bit, bool on) {
    control = static_cast<uint8_t>(on ? (control | bit) : (control & ~bit));
    platform::outp(base + 2, control);
  }
};
