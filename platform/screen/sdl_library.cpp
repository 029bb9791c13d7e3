/*
 * Binds the listed SDL2 functions into one static table on the first call, stopping at the first
 * that fails to bind.
 */
#include "platform/screen/sdl_library.h"

#include "platform/runtime/shared_library.h"

namespace platform {

const SdlLibrary* sdl_library(std::string* error) {
  static const LoadedLibrary<SdlLibrary> sdl(DMT_SDL2_SONAME, [](SharedLibrary& library, SdlLibrary& table) {
#define DMT_SDL_BIND(name) library.bind(table.name, "SDL_" #name) &&
    return DMT_SDL_FUNCTIONS(DMT_SDL_BIND) true;
#undef DMT_SDL_BIND
  });
  return sdl.table(error);
}

}  // namespace platform
