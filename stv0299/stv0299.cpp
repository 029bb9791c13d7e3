#include "stv0299/stv0299.h"

#include "globals/settings.h"
#include "i2c/errors.h"
#include "i2c/iic.h"

unsigned char data[stv0299_shadow_size];
// These four change only when a VSTATUS read succeeds, so after a failed read they still show the
// earlier status.
unsigned char cf;
unsigned char prf;
unsigned char lk;
unsigned char cpr;
// Called before the transfer with the run about to go out, so it fires even for a write that then
// fails. Null means no listener.
void (*s0299_sending)(unsigned char first, unsigned char count) = nullptr;

namespace {

int g_shadow_only = 0;  // ShadowOnly scopes open

int send_regs(unsigned char first, unsigned char count) {
  if (g_shadow_only > 0) return 0;
  if (s0299_sending) s0299_sending(first, count);
  return wr_stv(data, first, count, demod_adr, demod_no_ack);
}

int fetch_regs(unsigned char first, unsigned char count) {
  return rd_stv(data, first, count, demod_adr, demod_no_ack);
}

// For bits 6 to 4 this gives ((1 << 3) - 1) << 4 = 0x70.
constexpr unsigned field_mask(int hi, int lo) { return ((1u << (hi - lo + 1)) - 1u) << lo; }

int get_field(unsigned char reg, int hi, int lo) {
  return static_cast<int>((data[reg] & field_mask(hi, lo)) >> lo);
}

int set_field(unsigned char reg, int hi, int lo, int value) {
  const int max = static_cast<int>(field_mask(hi, lo) >> lo);
  if (value < 0 || value > max) return 1;
  // The neighbouring bits come from the shadow, not the chip. With CFD at 0xF7, `car_freq_co(5)`
  // gives 0x87 | 0x50 = 0xD7. The new byte stays in the shadow even if the send fails.
  data[reg] = static_cast<unsigned char>((data[reg] & ~field_mask(hi, lo)) |
                                         (static_cast<unsigned>(value) << lo));
  send_regs(reg, 1);  // a failed write is reported through demod_no_ack, not here
  return 0;
}

}  // namespace

ShadowOnly::ShadowOnly() { ++g_shadow_only; }
ShadowOnly::~ShadowOnly() { --g_shadow_only; }

namespace {

int byte_at(unsigned char reg) { return data[reg]; }

// Decodes the shadow VSTATUS into the flags the mask selects.
enum StatusFlags : unsigned { kCf = 1, kPrf = 2, kLk = 4, kCpr = 8, kAll = 15 };

// The whole byte is refreshed in the shadow whichever flags are asked for. A VSTATUS of 0x98
// decodes to `cf`, `prf` and `lk` 1 and `cpr` 0.
int read_status(unsigned which) {
  if (fetch_regs(s0299::VSTATUS, 1) != 0) return 1;
  const unsigned char v = data[s0299::VSTATUS];
  if (which & kCf) cf = (v >> 7) & 1;
  if (which & kPrf) prf = (v >> 4) & 1;
  if (which & kLk) lk = (v >> 3) & 1;
  if (which & kCpr) cpr = v & 7;
  return 0;
}

}  // namespace

#define STV0299_DEFINE_WRITER(name, NAME) \
  int wr_##name() { return send_regs(s0299::NAME, 1); }
#define STV0299_DEFINE_MULTI_WRITER(name, NAME, count) \
  int wr_##name() { return send_regs(s0299::NAME, count); }
#define STV0299_DEFINE_READER(name, NAME) \
  int rd_##name() { return fetch_regs(s0299::NAME, 1); }
#define STV0299_DEFINE_MULTI_READER(name, NAME, count) \
  int rd_##name() { return fetch_regs(s0299::NAME, count); }
// Getter and setter share a name and differ only by the argument.
#define STV0299_DEFINE_FIELD(name, NAME, hi, lo)       \
  int name() { return get_field(s0299::NAME, hi, lo); } \
  int name(int value) { return set_field(s0299::NAME, hi, lo, value); }
STV0299_WRITERS(STV0299_DEFINE_WRITER)
STV0299_MULTI_WRITERS(STV0299_DEFINE_MULTI_WRITER)
STV0299_READERS(STV0299_DEFINE_READER)
STV0299_MULTI_READERS(STV0299_DEFINE_MULTI_READER)
STV0299_FIELDS(STV0299_DEFINE_FIELD)
#undef STV0299_DEFINE_WRITER
#undef STV0299_DEFINE_MULTI_WRITER
#undef STV0299_DEFINE_READER
#undef STV0299_DEFINE_MULTI_READER
#undef STV0299_DEFINE_FIELD

int rd_agc1i() {
  fetch_regs(s0299::AGC1I, 1);
  // The cast makes the byte signed: 0xFF reads as -1.
  return static_cast<int8_t>(data[s0299::AGC1I]);
}

uint16_t rd_agc2i() {
  fetch_regs(s0299::AGC2I1, 2);
  return static_cast<uint16_t>(agc2i());
}

long rd_errcnt() {
  fetch_regs(s0299::ERRCNT_H, 2);
  return errcnt();
}

int rd_inp_port() {
  rd_disq_stat();
  return inp_port();
}

int rd_vstatus() { return read_status(kAll); }
int rd_cf() { return read_status(kCf); }
int rd_prf() { return read_status(kPrf); }
int rd_lk() { return read_status(kLk); }
int rd_cpr() { return read_status(kCpr); }

int dacr() { return (byte_at(s0299::DACR1) & 0x0F) * 256 + byte_at(s0299::DACR2); }

int dacr(int value) {
  if (value < 0 || value > 0xFFF) return 1;
  // Both bytes are in place before the single two-register write. For 0xABC, DACR2 becomes 0xBC
  // and the low half of DACR1 becomes 0xA.
  data[s0299::DACR2] = static_cast<unsigned char>(value & 0xFF);
  data[s0299::DACR1] = static_cast<unsigned char>((data[s0299::DACR1] & 0xF0) | (value >> 8));
  wr_dacr();
  return 0;
}

long agc2i() { return byte_at(s0299::AGC2I1) * 256L + byte_at(s0299::AGC2I2); }

int agc2i(long value) {
  if (value < 0 || value > 0xFFFF) return 1;
  data[s0299::AGC2I2] = static_cast<unsigned char>(value & 0xFF);
  data[s0299::AGC2I1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  wr_agc2i();
  return 0;
}

long errcnt() { return byte_at(s0299::ERRCNT_H) * 256L + byte_at(s0299::ERRCNT_L); }

int errcnt(long value) {
  if (value < 0 || value > 0xFFFF) return 1;
  data[s0299::ERRCNT_L] = static_cast<unsigned char>(value & 0xFF);
  data[s0299::ERRCNT_H] = static_cast<unsigned char>((value >> 8) & 0xFF);
  wr_errcnt();
  return 0;
}

uint32_t sfr() {
  return static_cast<uint32_t>(data[s0299::SFRH]) << 16 | static_cast<uint32_t>(data[s0299::SFRM]) << 8 |
         data[s0299::SFRL];
}

// Not the inverse of the getter: `sfr(0x54624)` stores 0x54, 0x62, 0x40, and `sfr()` then returns
// 0x546240, sixteen times the word. Shift right by 4 before passing a read value back.
int sfr(unsigned long word) {
  if (word > 0xFFFFF) return 1;
  const unsigned long w = word << 4;
  data[s0299::SFRL] = static_cast<unsigned char>(w & 0xFF);
  data[s0299::SFRM] = static_cast<unsigned char>((w >> 8) & 0xFF);
  data[s0299::SFRH] = static_cast<unsigned char>((w >> 16) & 0xFF);
  wr_sfr();
  return 0;
}

// The 16-bit cast carries the sign: 0xFE and 0x0F give -497.
int cfr() { return static_cast<int16_t>(static_cast<uint16_t>(data[s0299::CFRM] << 8 | data[s0299::CFRL])); }

int cfr(int value) {
  const auto v = static_cast<uint16_t>(value);
  data[s0299::CFRL] = static_cast<unsigned char>(v & 0xFF);
  data[s0299::CFRM] = static_cast<unsigned char>(v >> 8);
  wr_cfr();
  return 0;
}

// The caller's buffer needs room for 54 ints, the marker included.
void merge_0299(int* buf) {
  for (int i = 0; i < stv0299_reg_count; ++i) buf[i] = data[i];
  buf[stv0299_reg_count] = -1;
}

// Reads 53 ints without looking for the end marker, so a shorter buffer would be overrun.
void expand_0299(int* buf) {
  for (int i = 0; i < stv0299_reg_count; ++i) data[i] = static_cast<unsigned char>(buf[i] & 0xFF);
}
