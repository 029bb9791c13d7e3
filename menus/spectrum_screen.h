// The spectrum screen, opened with F2 from any menu column: the sweep drawn as
// it runs (Esc stops it), then the blind scan of its peaks and a marker on
// the transponders found (Left/Right move it). Enter tunes the tool to the
// marked one as the Symb Rate and Frequency forms would and returns to the
// main screen; Esc returns with the symbol rate and frequency of before.
// Monitoring pauses while the screen is up.
#pragma once
#include <functional>

// The extended-key hook of the menus: F2 in any menu column opens the
// screen; every other key, or F2 while a form is open, is left alone.
void spectrum_key(int scan_code);

// The screen itself, from the sweep to the return.
void spectrum_screen();

// Runs f (a sweep of its own) and puts the symbol rate and the tuner back as
// Esc on the screen does.
void with_tuning_restored(const std::function<void()>& f);
