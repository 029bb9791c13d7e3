/*
 * Hands passes, pauses and event texts on to up to two listeners, current first and then tapped,
 * skipping callbacks left null. Both are kept as bare pointers, so a Listener must outlive its
 * registration. caution drops repeats and eventf formats its text before either goes through
 * event.
 */
#include "globals/data_out.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace data_out {
namespace {

const Listener* current = nullptr;
const Listener* tapped = nullptr;
// What each caution line last was, so a line redrawn every probe is told once.
std::array<bool, 4> shown_now{};

}  // namespace

void listen(const Listener* listener) {
  current = listener;
  // A new listener starts with every line counted as erased: caution(Bus, true) twice and then
  // false tells it bus-fail once and bus-ok once, while a first false tells it nothing.
  shown_now = {};
}

void tap(const Listener* listener) { tapped = listener; }

void pass_done() {
  if (current && current->pass) current->pass();
  if (tapped && tapped->pass) tapped->pass();
}

void passes_pause() {
  if (current && current->pause) current->pause();
  if (tapped && tapped->pause) tapped->pause();
}

void event(const char* text) {
  if (current && current->event) current->event(text);
  if (tapped && tapped->event) tapped->event(text);
}

void eventf(const char* format, ...) {
  const bool told = (current && current->event) || (tapped && tapped->event);
  // Spares the formatting when neither listener takes events.
  if (!told) return;
  char text[64];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  event(text);
}

const char* caution_text(Caution line, bool shown) {
  static constexpr const char* names[4][2] = {
      {"bus-ok", "bus-fail"}, {"tuner-ok", "tuner-fail"}, {"demod-ok", "demod-fail"}, {"lock", "unlock"}};
  return names[static_cast<std::size_t>(line)][shown ? 1 : 0];
}

void caution(Caution line, bool shown) {
  const auto i = static_cast<std::size_t>(line);
  if (shown_now[i] == shown) return;
  shown_now[i] = shown;
  event(caution_text(line, shown));
}

}  // namespace data_out
