// What the fuzzers share: a private scratch directory as the current
// directory (nothing the readers do may touch the caller's files), inputs
// served to the readers from memory, and the tool's state put back to its
// start values before every input.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzz {

// Makes the scratch directory current and turns relative path arguments
// (corpus folders) into absolute ones first. Call from LLVMFuzzerInitialize.
void enter_scratch_dir(int* argc, char*** argv);

// Serves the bytes as the named file (from memory: the readers open it by
// name as they would on the disk). They must stay valid while read.
void serve_input(const char* name, const uint8_t* data, size_t size);

// Settings, register shadow, both synthesizer drivers and the clock as a run
// starts with them.
void reset_tool_state();

}  // namespace fuzz
