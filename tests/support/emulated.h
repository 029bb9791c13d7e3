// Runs a program under the emulated devices of tests/emu (LD_PRELOAD of
// DMT_EMU_LIB), with the emulation's settings in its environment.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/environment.h"
#include "support/run_binary.h"

using EmuSettings = std::vector<std::pair<std::string, std::string>>;

// The emulation's environment for the programs started while env lives.
inline void emulation_environment(Environment& env, const EmuSettings& settings) {
  env.set("LD_PRELOAD", DMT_EMU_LIB);
  // Sanitized builds: the preloaded library comes before the sanitizer's runtime.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.set("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
  for (const auto& [name, value] : settings) env.set(name, value);
}

inline RunResult run_emulated_program(const std::string& binary, const std::vector<std::string>& args,
                                      const std::string& cwd, const EmuSettings& settings, int timeout_s = 0) {
  Environment env;
  emulation_environment(env, settings);
  return run_program(binary, args, cwd, timeout_s);
}

// The program itself under the emulation.
inline RunResult run_emulated(const std::vector<std::string>& args, const std::string& cwd,
                              const EmuSettings& settings, int timeout_s = 0) {
  return run_emulated_program(DMT_BINARY, args, cwd, settings, timeout_s);
}
