// Where the monitoring passes and the bench's events are told to whatever
// records them (the measurement log, when one runs). The screens call these;
// with nobody listening they cost a test of a null pointer.
#pragma once

namespace data_out {

struct Listener {
  void (*pass)() = nullptr;                   // a pass has refreshed the boards
  void (*event)(const char* text) = nullptr;  // "tune 1500.000", "hard-reset", ...
  void (*pause)() = nullptr;                  // the passes stop for a while (a key, a failure)
};

// One listener at a time; nullptr stops listening.
void listen(const Listener* listener);
// A second listener beside the one above, told after it (the metrics page
// counts passes and failures whether or not a log is written); nullptr
// removes it.
void tap(const Listener* listener);

void pass_done();
// The passes stop until the key pending is handled or a failed device is
// back, which may take long: a recorder writes out what it holds.
void passes_pause();
void event(const char* text);
// printf-style event text (at most 63 characters).
[[gnu::format(printf, 1, 2)]] void eventf(const char* format, ...);

// The four caution lines, in the order of their rows on the screen.
enum class Caution { Bus, Tuner, Demod, Unlock };
// A caution line drawn (shown) or erased: told once per change, as
// "bus-fail"/"bus-ok", "tuner-fail"/"tuner-ok", "demod-fail"/"demod-ok",
// "unlock"/"lock".
void caution(Caution line, bool shown);
// The event text of a caution line shown or erased.
const char* caution_text(Caution line, bool shown);

}  // namespace data_out
