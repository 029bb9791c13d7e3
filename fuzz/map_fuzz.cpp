// Any byte string as a channel map file: rd_mapf must read it without
// touching memory it does not own. A load that succeeds is followed by what
// its callers do next: tune channel 1 and read the frequency back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/map_file.h"
#include "fuzz/harness.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::enter_scratch_dir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::reset_tool_state();
  fuzz::serve_input("input.map", bytes, size);
  if (rd_mapf("input.map") == 0) {
    pll5055.ch_no(1);
    pll5659.ch_no(1);
    volatile double f = pll5055.rd_rxfrq() + pll5659.rd_rxfrq();
    (void)f;
  }
  // The row parser also takes any text of one line.
  const std::string line(reinterpret_cast<const char*>(bytes), size);
  ch_data_str row{};
  get_ch_data(line.c_str(), &row);
  return 0;
}
