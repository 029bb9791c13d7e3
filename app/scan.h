// The two no-UI modes: --scan (bus line test, calibration, presence table)
// and --dump (the demodulator's registers in one read transaction, compared
// with a set-up file on request).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "stv0299/readback.h"

namespace app {

// Finds a port whose bus lines pass (trying the recognised ports in BIOS
// order) and calibrates unless calibrate is false. The port's line goes to
// out when it passes and to fail_out, after fail_prefix, when it does not
// (either file may be null). Returns 0 when the lines pass.
int prepare_bus(bool calibrate, std::FILE* out, std::FILE* fail_out, const char* fail_prefix = "");

// The quick calibration of the bus delay, with its progress line.
void calibrate_quickly();

// On an adapter (a bus others may share) the scan keeps to the module's
// addresses unless `all`, and asks first when `ask` (a terminal, no --yes).
struct ScanScope {
  bool all = false;
  bool ask = false;
};

// Says `what` on err and reads the answer from in: true for yes.
bool confirm_probe(const std::string& what, std::FILE* in, std::FILE* err);

int run_scan(bool calibrate, std::FILE* out, const ScanScope& scope = {});
int run_dump(bool calibrate, uint8_t addr, std::FILE* out);

// --dump --compare=FILE: the dump, then one line per writable register whose
// chip byte is not the set-up file's ("0x0e RTC: chip 0x33, file 0x23").
// 0 none differ, 1 some do (or the device did not answer), 2 the file cannot
// be read (said on err, before the port is touched).
int run_compare(bool calibrate, uint8_t addr, const std::string& file, std::FILE* out, std::FILE* err);

// The difference lines alone; their number.
int compare_lines(const s0299::RegisterBytes& file, const s0299::RegisterBytes& chip, std::FILE* out);

}  // namespace app
