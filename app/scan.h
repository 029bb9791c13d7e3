// The two no-UI modes: --scan (bus line test, calibration, presence table)
// and --dump (the demodulator's registers in one read transaction).
#pragma once
#include <cstdint>
#include <cstdio>

namespace app {

// Finds a port whose bus lines pass (trying the recognised ports in BIOS
// order) and calibrates unless calibrate is false. The port's line goes to
// out when it passes and to fail_out, after fail_prefix, when it does not
// (either file may be null). Returns 0 when the lines pass.
int prepare_bus(bool calibrate, std::FILE* out, std::FILE* fail_out, const char* fail_prefix = "");

int run_scan(bool calibrate, std::FILE* out);
int run_dump(bool calibrate, uint8_t addr, std::FILE* out);

}  // namespace app
