// The STV0299 register map as data: every sub-address, every field's bits,
// and which registers have single-byte writers and readers. stv0299.h and
// stv0299.cpp expand these lists into the accessors, so a change to the map
// is a change to one line here.
#pragma once

// X(NAME, sub-address, owner) for every named register. The owner says who
// changes the byte: `tool` registers hold what the program wrote, `chip`
// registers (identity, status, AGC, measurements, counters) are changed by
// the demodulator itself, so a read-back that differs from the shadow there
// is no fault.
#define STV0299_REGISTERS(X)        \
  X(ID, 0x00, chip)                 \
  X(RCR, 0x01, tool)                \
  X(MCR, 0x02, tool)                \
  X(ACR, 0x03, tool)                \
  X(F22FR, 0x04, tool)              \
  X(I2CRPT, 0x05, tool)             \
  X(DACR1, 0x06, tool)              \
  X(DACR2, 0x07, tool)              \
  X(DISEQC, 0x08, tool)             \
  X(DISQ_FIFO, 0x09, tool)          \
  X(DISQ_STAT, 0x0A, chip)          \
  X(IOCFG, 0x0C, tool)              \
  X(AGC1C, 0x0D, tool)              \
  X(RTC, 0x0E, tool)                \
  X(AGC1R, 0x0F, tool)              \
  X(AGC2O, 0x10, tool)              \
  X(TLSR, 0x11, tool)               \
  X(CFD, 0x12, tool)                \
  X(ACLC, 0x13, tool)               \
  X(BCLC, 0x14, tool)               \
  X(CLDT, 0x15, tool)               \
  X(AGC1I, 0x16, chip)              \
  X(TLIR, 0x17, chip)               \
  X(AGC2I1, 0x18, chip)             \
  X(AGC2I2, 0x19, chip)             \
  X(RTF, 0x1A, chip)                \
  X(VSTATUS, 0x1B, chip)            \
  X(CLDI, 0x1C, chip)               \
  X(ERRCNT_H, 0x1D, chip)           \
  X(ERRCNT_L, 0x1E, chip)           \
  X(SFRH, 0x1F, tool)               \
  X(SFRM, 0x20, tool)               \
  X(SFRL, 0x21, tool)               \
  X(CFRM, 0x22, chip)               \
  X(CFRL, 0x23, chip)               \
  X(NIRH, 0x24, chip)               \
  X(NIRL, 0x25, chip)               \
  X(VERROR, 0x26, chip)             \
  X(FECM, 0x28, tool)               \
  X(VTH0, 0x29, tool)               \
  X(VTH1, 0x2A, tool)               \
  X(VTH2, 0x2B, tool)               \
  X(VTH3, 0x2C, tool)               \
  X(VTH4, 0x2D, tool)               \
  X(PR, 0x31, tool)                 \
  X(VSEARCH, 0x32, tool)            \
  X(RS, 0x33, tool)                 \
  X(ERRCONT, 0x34, tool)

// X(name, NAME): wr_name() sends the one register NAME.
#define STV0299_WRITERS(X)                                                                           \
  X(rcr, RCR) X(mcr, MCR) X(acr, ACR) X(f22fr, F22FR) X(i2crpt, I2CRPT) X(dacr1, DACR1)              \
  X(dacr2, DACR2) X(diseqc, DISEQC) X(disq_fifo, DISQ_FIFO) X(disq_stat, DISQ_STAT) X(iocfg, IOCFG)  \
  X(agc1c, AGC1C) X(rtc, RTC) X(agc1r, AGC1R) X(agc2o, AGC2O) X(tlsr, TLSR) X(cfd, CFD)              \
  X(aclc, ACLC) X(bclc, BCLC) X(cldt, CLDT) X(agc1i, AGC1I) X(tlir, TLIR) X(agc2i1, AGC2I1)          \
  X(agc2i2, AGC2I2) X(rtf, RTF) X(cldi, CLDI) X(errcnt_h, ERRCNT_H) X(errcnt_l, ERRCNT_L)            \
  X(sfrh, SFRH) X(sfrm, SFRM) X(sfrl, SFRL) X(cfrm, CFRM) X(cfrl, CFRL) X(fecm, FECM) X(vth0, VTH0)  \
  X(vth1, VTH1) X(vth2, VTH2) X(vth3, VTH3) X(vth4, VTH4) X(pr, PR) X(vsearch, VSEARCH) X(rs, RS)    \
  X(errcont, ERRCONT)

// X(name, NAME): rd_name() fetches the one register NAME and returns 0 or 1.
#define STV0299_READERS(X)                                                                           \
  X(id, ID) X(disq_stat, DISQ_STAT) X(tlir, TLIR) X(agc2i1, AGC2I1) X(agc2i2, AGC2I2) X(rtf, RTF)    \
  X(cldi, CLDI) X(errcnt_h, ERRCNT_H) X(errcnt_l, ERRCNT_L) X(cfrm, CFRM) X(cfrl, CFRL)              \
  X(nirh, NIRH) X(nirl, NIRL) X(verror, VERROR)

// X(name, NAME, count): wr_name() sends count registers from NAME upwards.
#define STV0299_MULTI_WRITERS(X) \
  X(dacr, DACR1, 2) X(agc2i, AGC2I1, 2) X(errcnt, ERRCNT_H, 2) X(sfr, SFRH, 3) X(cfr, CFRM, 2)

// X(name, NAME, count): plain multi-register readers.
#define STV0299_MULTI_READERS(X) X(cfr, CFRM, 2) X(nir, NIRH, 2)

// X(accessor, NAME, high bit, low bit): one field. The setter accepts
// 0 .. 2^(high - low + 1) - 1.
#define STV0299_FIELDS(X)                                                                            \
  X(k, RCR, 7, 6) X(dirclk, RCR, 5, 5) X(m, RCR, 4, 0)                                               \
  X(stdby, MCR, 7, 7) X(vco_sw, MCR, 6, 6) X(serclk, MCR, 3, 3) X(p, MCR, 2, 0)                      \
  X(prescal, ACR, 7, 5) X(divider, ACR, 4, 0)                                                        \
  X(f22fr, F22FR, 7, 0)                                                                              \
  X(i2ct, I2CRPT, 7, 7) X(sclt_val, I2CRPT, 2, 2) X(sdat_val, I2CRPT, 0, 0)                          \
  X(dac_mode, DACR1, 7, 5) X(dac_msb, DACR1, 3, 0)                                                   \
  X(dac_lsb, DACR2, 7, 0)                                                                            \
  X(lk_outp, DISEQC, 7, 6) X(lk_config, DISEQC, 5, 5) X(diseqc_burst, DISEQC, 2, 2)                  \
  X(diseqc_mode, DISEQC, 1, 0)                                                                       \
  X(fifo_byte, DISQ_FIFO, 7, 0)                                                                      \
  X(inp_port, DISQ_STAT, 7, 7) X(sdat_inp, DISQ_STAT, 6, 6) X(fifo_empty, DISQ_STAT, 1, 1)           \
  X(fifo_full, DISQ_STAT, 0, 0)                                                                      \
  X(op1_cont, IOCFG, 7, 7) X(op1_val, IOCFG, 6, 6) X(op0_cont, IOCFG, 5, 5) X(op0_val, IOCFG, 4, 4)  \
  X(nyquist, IOCFG, 2, 1) X(iq, IOCFG, 0, 0)                                                         \
  X(dc_offset, AGC1C, 7, 7) X(beta_agc1, AGC1C, 2, 0)                                                \
  X(alpha_tmg, RTC, 6, 4) X(beta_tmg, RTC, 2, 0)                                                     \
  X(lagc, AGC1R, 7, 7) X(agc1_ref, AGC1R, 5, 0)                                                      \
  X(agc2_co, AGC2O, 7, 5) X(agc2_ref, AGC2O, 4, 0)                                                   \
  X(tlsr, TLSR, 7, 0) X(tlsr_msb, TLSR, 7, 4) X(tlsr_lsb, TLSR, 3, 0)                                \
  X(car_freq_dtc, CFD, 7, 7) X(car_freq_co, CFD, 6, 4) X(lk_dtc_thrs, CFD, 1, 0)                     \
  X(derot_sw, ACLC, 7, 7) X(noise_est, ACLC, 5, 4) X(alpha_car, ACLC, 3, 0)                          \
  X(phase_det, BCLC, 7, 6) X(beta_car, BCLC, 5, 0)                                                   \
  X(cldt, CLDT, 7, 0) X(agc_int, AGC1I, 7, 0) X(tlir, TLIR, 7, 0)                                    \
  X(agc2i_msb, AGC2I1, 7, 0) X(agc2i_lsb, AGC2I2, 7, 0) X(rtf, RTF, 7, 0) X(cldi, CLDI, 7, 0)        \
  X(errcnt_h, ERRCNT_H, 7, 0) X(errcnt_l, ERRCNT_L, 7, 0)                                            \
  X(sfrh, SFRH, 7, 0) X(sfrm, SFRM, 7, 0) X(sfrl, SFRL, 7, 0)                                        \
  X(cfrm, CFRM, 7, 0) X(cfrl, CFRL, 7, 0)                                                            \
  X(fec_mode, FECM, 7, 4) X(outp_type, FECM, 1, 1) X(outp_imp, FECM, 0, 0)                           \
  X(vth0, VTH0, 7, 0) X(vth1, VTH1, 7, 0) X(vth2, VTH2, 7, 0) X(vth3, VTH3, 7, 0)                    \
  X(vth4, VTH4, 7, 0)                                                                                \
  X(pr7_8, PR, 4, 4) X(pr5_6, PR, 3, 3) X(pr3_4, PR, 2, 2) X(pr2_3, PR, 1, 1) X(pr1_2, PR, 0, 0)     \
  X(search_mode, VSEARCH, 7, 7) X(freeze, VSEARCH, 6, 6) X(sn, VSEARCH, 5, 4)                        \
  X(to, VSEARCH, 3, 2) X(h, VSEARCH, 1, 0)                                                           \
  X(rs7, RS, 7, 7) X(rs6, RS, 6, 6) X(rs5, RS, 5, 5) X(rs4, RS, 4, 4) X(rs3, RS, 3, 3)               \
  X(rs2, RS, 2, 2) X(rs1, RS, 1, 1) X(rs0, RS, 0, 0)                                                 \
  X(err_mode, ERRCONT, 7, 7) X(err_src, ERRCONT, 5, 4) X(noe, ERRCONT, 1, 0)
