// The demodulator's register file as the program sees it: a shadow copy
// indexed by sub-address, the status flags decoded from VSTATUS, and one
// accessor per register and per field (generated from stv0299/map.h).
//
//   wr_<reg>()   sends the shadow byte(s) of a register; 0 = acknowledged.
//   rd_<reg>()   fetches register byte(s) into the shadow; 0 = done.
//   <field>()    the field's value from the shadow (no bus traffic).
//   <field>(v)   checks v against the field's width (1 = refused, nothing
//                changed), inserts it and sends the register; 0 otherwise,
//                even when the bus write failed.
#pragma once
#include <cstdint>

#include "stv0299/map.h"

inline constexpr int stv0299_shadow_size = 60;
inline constexpr int stv0299_reg_count = 0x35;  // sub-addresses 0x00..0x34 are in use

extern unsigned char data[stv0299_shadow_size];
extern unsigned char cf;   // carrier found, VSTATUS bit 7
extern unsigned char prf;  // puncture rate found, bit 4
extern unsigned char lk;   // Viterbi/frame lock, bit 3
extern unsigned char cpr;  // code rate found, bits 2:0

// Called with each register range the accessors send (first sub-address,
// count), before the bus write; null when nobody asks. The register forms use
// it to log every write they make, changed or not.
extern void (*s0299_sending)(unsigned char first, unsigned char count);

// While one lives, the accessors change the shadow only and send nothing: a
// set-up made before the chip is reset reaches it once, whole, by wr_all.
struct ShadowOnly {
  ShadowOnly();
  ~ShadowOnly();
  ShadowOnly(const ShadowOnly&) = delete;
  ShadowOnly& operator=(const ShadowOnly&) = delete;
};

// Sub-addresses by register name: data[s0299::CFRM].
namespace s0299 {
#define STV0299_ADDRESS(NAME, adr, owner) inline constexpr unsigned char NAME = adr;
STV0299_REGISTERS(STV0299_ADDRESS)
#undef STV0299_ADDRESS
}  // namespace s0299

#define STV0299_DECLARE_WRITER(name, NAME) int wr_##name();
#define STV0299_DECLARE_MULTI_WRITER(name, NAME, count) int wr_##name();
#define STV0299_DECLARE_READER(name, NAME) int rd_##name();
#define STV0299_DECLARE_MULTI_READER(name, NAME, count) int rd_##name();
#define STV0299_DECLARE_FIELD(name, NAME, hi, lo) \
  int name();                                     \
  int name(int value);
STV0299_WRITERS(STV0299_DECLARE_WRITER)
STV0299_MULTI_WRITERS(STV0299_DECLARE_MULTI_WRITER)
STV0299_READERS(STV0299_DECLARE_READER)
STV0299_MULTI_READERS(STV0299_DECLARE_MULTI_READER)
STV0299_FIELDS(STV0299_DECLARE_FIELD)
#undef STV0299_DECLARE_WRITER
#undef STV0299_DECLARE_MULTI_WRITER
#undef STV0299_DECLARE_READER
#undef STV0299_DECLARE_MULTI_READER
#undef STV0299_DECLARE_FIELD

// Readers with a value: computed from the shadow whether or not the read
// succeeded.
int rd_agc1i();         // AGC1I sign-extended, -128..127
uint16_t rd_agc2i();    // AGC2I1:AGC2I2
long rd_errcnt();       // ERRCNT_H:ERRCNT_L
int rd_inp_port();      // DISQ_STAT bit 7

// VSTATUS readers: 0 and the flags decoded, or 1 with the flags unchanged.
// rd_vstatus updates all four, the others only their own.
int rd_vstatus();
int rd_cf();
int rd_prf();
int rd_lk();
int rd_cpr();

// Values spread over several registers. Setters return 1 and change nothing
// when the value is out of range.
int dacr();                   // 12 bits: DACR1 3:0, DACR2
int dacr(int value);          // 0..4095; DACR1 7:4 kept
long agc2i();                 // AGC2I1:AGC2I2
int agc2i(long value);        // 0..65535
long errcnt();                // ERRCNT_H:ERRCNT_L
int errcnt(long value);       // 0..65535
uint32_t sfr();               // the raw 24 bits SFRH:SFRM:SFRL (word in 23:4)
int sfr(unsigned long word);  // the 20-bit word, 0..0xFFFFF; SFRL 3:0 become 0
int cfr();                    // CFRM:CFRL as a signed 16-bit value
int cfr(int value);           // any value; its low 16 bits are stored

// The whole register set as ints (configuration files): buf[0x00..0x34] and
// the end marker -1 in buf[53]; expand keeps the low 8 bits of each and sends
// nothing.
void merge_0299(int* buf);
void expand_0299(int* buf);
