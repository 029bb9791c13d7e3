// What both fuzzers share: a private scratch directory as the current
// directory (the readers open files by name there), and the tool's state put
// back to its start values before every input.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzz {

// Makes the scratch directory current and turns relative path arguments
// (corpus folders) into absolute ones first. Call from LLVMFuzzerInitialize.
void enter_scratch_dir(int* argc, char*** argv);

// Writes the input to the named file of the scratch directory.
void write_input(const char* name, const uint8_t* data, size_t size);

// Settings, register shadow, both synthesizer drivers and the clock as a run
// starts with them.
void reset_tool_state();

}  // namespace fuzz
