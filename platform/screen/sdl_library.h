// The SDL2 functions the window and the speaker call, from the library
// opened on the first window or sound (headless and no-UI runs never load it).
#pragma once
#include <SDL.h>

#include <string>

// One row per function: X(CreateWindow) is SDL_CreateWindow.
#define DMT_SDL_FUNCTIONS(X)  \
  X(InitSubSystem)            \
  X(QuitSubSystem)            \
  X(WasInit)                  \
  X(Quit)                     \
  X(GetError)                 \
  X(SetHint)                  \
  X(GetCurrentVideoDriver)    \
  X(GetDisplayUsableBounds)   \
  X(CreateWindow)             \
  X(DestroyWindow)            \
  X(SetWindowMinimumSize)     \
  X(CreateRenderer)           \
  X(DestroyRenderer)          \
  X(GetRendererOutputSize)    \
  X(SetRenderDrawColor)       \
  X(RenderClear)              \
  X(RenderCopy)               \
  X(RenderPresent)            \
  X(RenderReadPixels)         \
  X(CreateTexture)            \
  X(DestroyTexture)           \
  X(LockTexture)              \
  X(UnlockTexture)            \
  X(PollEvent)                \
  X(WaitEventTimeout)         \
  X(StartTextInput)           \
  X(GetTicks64)               \
  X(OpenAudioDevice)          \
  X(PauseAudioDevice)         \
  X(CloseAudioDevice)

namespace platform {

struct SdlLibrary {
#define DMT_SDL_SLOT(name) decltype(&::SDL_##name) name;
  DMT_SDL_FUNCTIONS(DMT_SDL_SLOT)
#undef DMT_SDL_SLOT
};

// The table, or nullptr with the reason in *error (the library or one of
// its functions is missing: the dynamic loader's text). Loaded once.
const SdlLibrary* sdl_library(std::string* error);

}  // namespace platform
