// The benchmarks of the real-port backends run inside the emulated devices
// of tests/emu: the program starts itself again with them preloaded.
#pragma once
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace dmt_bench {

// The emulation's count of the ioctls it answered; null when it is not loaded.
using IoctlCount = unsigned long long (*)();
inline IoctlCount emulated_ioctls() { return reinterpret_cast<IoctlCount>(dlsym(RTLD_DEFAULT, "dmt_emu_ioctls")); }

// Starts this program again with the emulation preloaded, when it is built
// (beside the benchmarks, under emu/) and not loaded yet.
inline void preload_emulation(char** argv) {
  if (emulated_ioctls()) return;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  std::string lib(self);
  lib = lib.substr(0, lib.rfind('/')) + "/../emu/libdmt_emu.so";
  if (access(lib.c_str(), R_OK) != 0) return;
  setenv("LD_PRELOAD", lib.c_str(), 1);
  execv(self, argv);
}

}  // namespace dmt_bench
