// Where the monitoring passes and the bench's events are told to whatever
// consumes them (the measurement log, the metrics page, the instrument's
// summaries, the measure mode): the one way a completed pass reaches them.
// The screens call these; with nobody listening they cost a test of an
// empty list.
#pragma once
#include <string_view>

#include "globals/reading.h"

namespace data_out {

class Listener {
 public:
  virtual ~Listener() = default;
  // A pass has completed: the snapshot every output reads (reading::latest()).
  virtual void pass(const reading::Pass& /*p*/) {}
  // "tune 1500.000", "hard-reset", ...; t_s clock seconds.
  virtual void event(double /*t_s*/, std::string_view /*text*/) {}
  // A pass a device failure cut short (reading::abandon_pass): nothing it
  // read is told, only that the devices' state may have changed.
  virtual void pass_abandoned() {}
  // The passes stop for a while (a key, a failure).
  virtual void pause() {}
};

// Adds a listener (told after those already listening); a listener added
// twice is told once. unlisten removes it.
void listen(Listener* listener);
void unlisten(Listener* listener);

// Completes a monitoring pass (reading::complete_pass) and tells the
// listeners. Called as soon as the pass has read everything it shows, before
// any wait that follows it.
void pass_done();
// Ends a pass a device failure cut short: reading::abandon_pass, and the
// listeners are told that much.
void pass_abandoned();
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
