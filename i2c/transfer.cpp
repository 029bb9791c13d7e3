#include "i2c/transfer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "i2c/byte_protocol.h"
#include "platform/runtime/clock.h"
#include "platform/files/trace.h"

namespace {

// The trace line of one transfer, built as it goes ("S d0+ 01+ P").
class TraceLine {
 public:
  TraceLine() : on_(platform::transfer_trace() && platform::tracing()), t_us_(on_ ? platform::now_us() : 0) {}
  explicit TraceLine(uint64_t t_us) : on_(platform::transfer_trace() && platform::tracing()), t_us_(t_us) {}
  void start(bool repeated) {
    if (on_) text_ += repeated ? "Sr" : "S";
  }
  void byte(uint8_t b, bool acked) {
    if (!on_) return;
    char s[8];
    std::snprintf(s, sizeof s, " %02x%c", b, acked ? '+' : '-');
    text_ += s;
  }
  void pad() {
    if (on_) text_ += ' ';
  }
  void stop() {
    if (!on_) return;
    text_ += " P";
    platform::trace_line(t_us_, text_);
  }

 private:
  bool on_;
  uint64_t t_us_;
  std::string text_;
};

uint8_t address_byte(const I2cMsg& m) {
  return static_cast<uint8_t>(m.addr << 1 | ((m.flags & platform::kI2cRead) ? 1 : 0));
}

// The trace of a transfer an adapter carried: it tells only whether the whole
// transfer went through, so a refused one is shown refused at its first byte.
void trace_adapter(const I2cMsg* msgs, int count, platform::I2cStatus status, uint64_t t_us) {
  if (!platform::transfer_trace() || !platform::tracing()) return;
  if (status == platform::I2cStatus::BusFault || status == platform::I2cStatus::Absent) return;
  TraceLine line(t_us);
  for (int i = 0; i < count; ++i) {
    const I2cMsg& m = msgs[i];
    line.start(i > 0);
    if (status == platform::I2cStatus::Nak) {
      line.byte(address_byte(m), false);
      break;
    }
    line.byte(address_byte(m), true);
    const bool read = m.flags & platform::kI2cRead;
    for (int k = 0; k < m.len; ++k) line.byte(m.buf[k], read ? k + 1 < m.len : true);
    if (i + 1 < count) line.pad();
  }
  line.stop();
}

// The bit-banged adapter: the messages clocked onto the port lines by the
// byte protocol, exactly as the register and synthesizer transfers always
// went (the flags keep the line driver's quirks).
int line_transfer(I2cMsg* msgs, int count) {
  TraceLine line;
  for (int i = 0; i < count; ++i) {
    const I2cMsg& m = msgs[i];
    const bool read = m.flags & platform::kI2cRead;
    const bool ignore_nak = m.flags & platform::kI2cIgnoreNak;
    if (start_c() != 0 && !(m.flags & platform::kI2cStartUnchecked)) {
      stop_c();
      return 2;
    }
    if (i > 0) line.pad();
    line.start(i > 0);
    const uint8_t adr = address_byte(m);
    int nak;
    if (read && (m.flags & platform::kI2cAckUnchecked)) {
      wr_byte(adr);
      wr_d_bit(0);  // the line driver holds SDA low through the acknowledge
      nak = 0;
    } else {
      nak = w_byte_ack(adr);
    }
    line.byte(adr, nak == 0);
    if (nak && !ignore_nak) {
      line.stop();
      stop_c();
      return 1;
    }
    for (int k = 0; k < m.len; ++k) {
      if (read) {
        m.buf[k] = rd_byte();
        const bool last = k + 1 == m.len;
        wr_d_bit(last ? 1 : 0);
        line.byte(m.buf[k], !last);
      } else {
        nak = w_byte_ack(m.buf[k]);
        line.byte(m.buf[k], nak == 0);
        if (nak && !ignore_nak) {
          line.stop();
          stop_c();
          return 1;
        }
      }
    }
  }
  line.stop();
  stop_c();
  return 0;
}

// One transfer handed to the adapter, traced as it went; a refused one went
// nowhere and leaves no line.
platform::I2cStatus send(platform::I2cAdapter& adapter, I2cMsg* msgs, int count) {
  const uint64_t t_us = platform::now_us();
  const platform::I2cStatus status = adapter.transfer(msgs, count);
  if (status != platform::I2cStatus::Refused) trace_adapter(msgs, count, status, t_us);
  return status;
}

// Each message a transfer of its own, up to the first that does not complete.
platform::I2cStatus send_each(platform::I2cAdapter& adapter, I2cMsg* msgs, int count) {
  for (int i = 0; i < count; ++i)
    if (const auto s = send(adapter, msgs + i, 1); s != platform::I2cStatus::Ok) return s;
  return platform::I2cStatus::Ok;
}

// Turns each address-only write into a one-byte read, which acknowledges the
// address just the same; false when there is none.
bool probes_as_reads(I2cMsg* msgs, int count, uint8_t* scratch) {
  bool any = false;
  for (int i = 0; i < count; ++i) {
    if (msgs[i].len != 0 || (msgs[i].flags & platform::kI2cRead)) continue;
    msgs[i] = I2cMsg{msgs[i].addr, static_cast<uint16_t>(msgs[i].flags | platform::kI2cRead), 1, scratch};
    any = true;
  }
  return any;
}

// The messages in a shape the adapter takes: as given where it can, else a
// probe as a read and a combined transfer as one transfer a message, found
// once and kept for the run. Nothing is said: the bytes are the same.
platform::I2cStatus adapter_transfer(platform::I2cAdapter& adapter, const I2cMsg* given, int count) {
  constexpr int kMax = 42;  // the kernel's limit of messages in one transfer
  if (count > kMax) return platform::I2cStatus::Refused;
  std::array<I2cMsg, kMax> msgs{};
  std::copy_n(given, count, msgs.begin());
  uint8_t scratch = 0;
  if (adapter.read_probes) probes_as_reads(msgs.data(), count, &scratch);
  auto status = count > 1 && adapter.split_transfers ? send_each(adapter, msgs.data(), count)
                                                     : send(adapter, msgs.data(), count);
  if (status == platform::I2cStatus::Refused && !adapter.read_probes &&
      probes_as_reads(msgs.data(), count, &scratch)) {
    status = send(adapter, msgs.data(), count);
    if (status != platform::I2cStatus::Refused) adapter.read_probes = true;
  }
  if (status == platform::I2cStatus::Refused && count > 1 && !adapter.split_transfers) {
    status = send_each(adapter, msgs.data(), count);
    if (status != platform::I2cStatus::Refused) adapter.split_transfers = true;
  }
  if (status == platform::I2cStatus::Refused) {
    static bool said = false;
    if (!said) {
      said = true;
      std::fprintf(stderr, "dmt31k: %s: the adapter refuses a transfer of %d message%s (%u bytes first) in every shape\n",
                   adapter.name().c_str(), count, count == 1 ? "" : "s", static_cast<unsigned>(given[0].len));
    }
  }
  return status;
}

}  // namespace

bool on_adapter() { return platform::i2c_adapter() != nullptr; }

int i2c_transfer(I2cMsg* msgs, int count) {
  platform::I2cAdapter* adapter = platform::i2c_adapter();
  if (!adapter) return line_transfer(msgs, count);
  switch (adapter_transfer(*adapter, msgs, count)) {
    case platform::I2cStatus::Ok: return 0;
    case platform::I2cStatus::Nak: break;
    case platform::I2cStatus::BusFault:
    case platform::I2cStatus::Refused:
    case platform::I2cStatus::Absent: return 2;
  }
  // What the lines would give for a refused transfer: a message that ignores
  // refusals completes, and a read whose acknowledge is not examined reads
  // the released bus, all ones.
  bool completes = true;
  for (int i = 0; i < count; ++i) {
    const I2cMsg& m = msgs[i];
    if (m.flags & platform::kI2cIgnoreNak) continue;
    if ((m.flags & platform::kI2cRead) && (m.flags & platform::kI2cAckUnchecked)) continue;
    completes = false;
  }
  if (!completes) return 1;
  for (int i = 0; i < count; ++i)
    if (msgs[i].flags & platform::kI2cRead)
      for (int k = 0; k < msgs[i].len; ++k) msgs[i].buf[k] = 0xFF;
  return 0;
}
