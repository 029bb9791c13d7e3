// The two no-UI modes: --scan (bus line test, calibration, presence table)
// and --dump (the demodulator's registers in one read transaction).
#pragma once
#include <cstdint>
#include <cstdio>

namespace app {

// Finds a port whose bus lines pass (trying the recognised ports in BIOS
// order), prints its line and calibrates unless calibrate is false.
// Returns 0 when the lines pass.
int prepare_bus(bool calibrate, std::FILE* out);

int run_scan(bool calibrate, std::FILE* out);
int run_dump(bool calibrate, uint8_t addr, std::FILE* out);

}  // namespace app
