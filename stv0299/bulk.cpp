/*
 * Loads a table of default bytes into the demodulator's shadow, and sends the shadow to the chip
 * in runs of consecutive registers. The two steps are separate: loading changes only `data`, so
 * the defaults reach the chip when `wr_all` or another writer sends them afterwards.
 */
#include "stv0299/bulk.h"

#include <array>
#include <utility>

#include "globals/settings.h"
#include "i2c/errors.h"
#include "i2c/iic.h"
#include "stv0299/stv0299.h"

namespace {

using namespace s0299;

// {sub-address, default byte}
constexpr auto kDefaults = std::to_array<std::pair<unsigned char, unsigned char>>({
    {RCR, 0x17},      {MCR, 0x31},       {ACR, 0x2A},      {F22FR, 0x8E},    {I2CRPT, 0x0F},
    {DACR1, 0xA2},    {DACR2, 0x00},     {DISEQC, 0x00},   {DISQ_FIFO, 0x00}, {DISQ_STAT, 0x52},
    {0x0B, 0x00},     {IOCFG, 0x51},     {AGC1C, 0x81},    {RTC, 0x23},      {AGC1R, 0x52},
    {AGC2O, 0x74},    {TLSR, 0x88},      {CFD, 0xF7},      {ACLC, 0x88},     {BCLC, 0x5C},
    {CLDT, 0x14},     {AGC1I, 0xFF},     {TLIR, 0x50},     {AGC2I1, 0x5A},   {AGC2I2, 0x7B},
    {RTF, 0xF1},      {VSTATUS, 0x00},   {CLDI, 0x6E},     {ERRCNT_H, 0x00}, {ERRCNT_L, 0x07},
    {SFRH, 0x54},     {SFRM, 0x62},      {SFRL, 0x40},     {CFRM, 0xFE},     {CFRL, 0x0F},
    {NIRH, 0x00},     {NIRL, 0x00},      {VERROR, 0x00},   {FECM, 0x00},     {VTH0, 0x1E},
    {VTH1, 0x14},     {VTH2, 0x0F},      {VTH3, 0x09},     {VTH4, 0x05},     {PR, 0x1F},
    {VSEARCH, 0x19},  {RS, 0xFC},        {ERRCONT, 0x11},
});

// {first sub-address, byte count}
constexpr auto kBulkRanges = std::to_array<std::pair<unsigned char, unsigned char>>({
    {RCR, 26},
    {CLDI, 8},
    {FECM, 6},
    {PR, 4},
});

}  // namespace

// Also replaces measured bytes such as VSTATUS and NIRH, which `wr_all` leaves out; the decoded
// flags `cf`, `prf`, `lk` and `cpr` keep their values.
void reg_default() {
  for (const auto& [adr, value] : kDefaults) data[adr] = value;
}

int wr_all() {
  int result = 0;
  // A run ends at first + count - 1: {CLDI, 8} covers 0x1C to 0x23 and stops before NIRH.
  for (const auto& [first, count] : kBulkRanges) result = wr_stv(data, first, count, demod_adr, demod_no_ack);
  return result;
}
