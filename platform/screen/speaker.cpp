#include "platform/screen/speaker.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/runtime/clock.h"
#include "platform/runtime/run.h"
#include "platform/screen/sdl_library.h"
#include "platform/screen/stderr_quiet.h"
#include "platform/files/trace.h"

namespace platform {
namespace {

constexpr int kSampleRate = 44100;
constexpr int16_t kAmplitude = 4000;

struct Speaker {
  bool audio_wanted = false;
  bool tried = false;
  const SdlLibrary* sdl = nullptr;  // while a device is open
  SDL_AudioDeviceID device = 0;
  std::atomic<int> hz{0};
  double phase = 0.0;  // only touched by the audio thread
};

Speaker& speaker() {
  static Speaker s;
  return s;
}

void fill_audio(void* user, Uint8* stream, int len) {
  auto* s = static_cast<Speaker*>(user);
  auto* out = reinterpret_cast<int16_t*>(stream);
  const int n = len / static_cast<int>(sizeof(int16_t));
  const int hz = s->hz.load();
  for (int i = 0; i < n; ++i) {
    if (hz <= 0) {
      out[i] = 0;
      continue;
    }
    s->phase += static_cast<double>(hz) / kSampleRate;
    if (s->phase >= 1.0) s->phase -= 1.0;
    out[i] = s->phase < 0.5 ? kAmplitude : static_cast<int16_t>(-kAmplitude);
  }
}

void close_audio() {
  auto& s = speaker();
  if (!s.device) return;
  s.sdl->CloseAudioDevice(s.device);
  s.device = 0;
  s.sdl->QuitSubSystem(SDL_INIT_AUDIO);
  s.sdl = nullptr;
}

bool ensure_audio() {
  auto& s = speaker();
  if (s.device) return true;
  if (s.tried) return false;
  s.tried = true;
  // Audio comes with a window, which has loaded the library already.
  const SdlLibrary* sdl = sdl_library(nullptr);
  // The sound library behind SDL may print a page of its own on a machine
  // without a sound card; the line below says what matters.
  if (sdl && with_stderr_quiet([sdl] { return sdl->InitSubSystem(SDL_INIT_AUDIO); }) == 0) {
    SDL_AudioSpec want{};
    want.freq = kSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    want.callback = fill_audio;
    want.userdata = &s;
    s.device = with_stderr_quiet([sdl, &want] { return sdl->OpenAudioDevice(nullptr, 0, &want, nullptr, 0); });
    if (s.device) {
      s.sdl = sdl;
      sdl->PauseAudioDevice(s.device, 0);
      at_end_of_run(close_audio);
      return true;
    }
    sdl->QuitSubSystem(SDL_INIT_AUDIO);
  }
  std::fputs("dmt31k: no audio device; the beeper stays silent\n", stderr);
  return false;
}

void sound(int hz) {
  auto& s = speaker();
  trace_line(now_us(), "BEEP " + std::to_string(hz));
  s.hz.store(hz > 0 ? hz : 0);
  if (hz > 0 && s.audio_wanted) ensure_audio();
}

}  // namespace

void tone(int hz) { sound(hz); }

void silence() { sound(0); }

void enable_speaker_audio(bool on) { speaker().audio_wanted = on; }

int speaker_hz() { return speaker().hz.load(); }

}  // namespace platform
