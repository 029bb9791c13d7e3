// The PC speaker: a square wave on the SDL audio device while a window is
// open, silent in headless runs. Every call is recorded in the trace as
// "BEEP <hz>" or "BEEP 0". Without an audio device the speaker stays silent
// (one message on stderr, the first time) and never fails.
#pragma once

namespace platform {

void tone(int hz);
void silence();

// Window runs turn audio on; until then tone and silence only trace.
void enable_speaker_audio(bool on);
// The frequency the speaker is set to (0 = silent); audible only with audio on.
int speaker_hz();

}  // namespace platform
