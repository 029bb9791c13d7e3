// Any byte string as a configuration file: rd_demodf must read it without
// touching memory it does not own, whatever the lines hold. Two channel maps
// lie next to it so that CH_TAB_FILE entries load and tune.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "files/config_file.h"
#include "fuzz/harness.h"

namespace {
constexpr char kGoodMap[] =
    "#MAX_CH 2\n#PLL_IC SP5659\n#CH A 950 0 2 64 0\n#CH B 1000.5 1 2 64 3\n";
constexpr char kOddMap[] = "#MAX_CH 1\n#PLL_IC SP5055\n#CH Z -2150.75 99999 -1 0 65535\n";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::enter_scratch_dir(argc, argv);
  fuzz::serve_input("a.map", reinterpret_cast<const uint8_t*>(kGoodMap), std::strlen(kGoodMap));
  fuzz::serve_input("z.map", reinterpret_cast<const uint8_t*>(kOddMap), std::strlen(kOddMap));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::reset_tool_state();
  fuzz::serve_input("input.cnf", bytes, size);
  rd_demodf("input.cnf");
  return 0;
}
