#include "globals/data_out.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/runtime/clock.h"

namespace data_out {
namespace {

std::vector<Listener*>& listeners() {
  static std::vector<Listener*> l;
  return l;
}
// What each caution line last was, so a line redrawn every probe is told once.
std::array<bool, 4> shown_now{};

// A copy: a listener may remove itself (or another) while told.
std::vector<Listener*> told() { return listeners(); }

}  // namespace

void listen(Listener* listener) {
  auto& l = listeners();
  // The first listener of a quiet spell hears the caution lines that are
  // drawn from now on.
  if (l.empty()) shown_now = {};
  if (std::find(l.begin(), l.end(), listener) == l.end()) l.push_back(listener);
}

void unlisten(Listener* listener) { std::erase(listeners(), listener); }

void pass_done() {
  const reading::Pass p = reading::complete_pass();
  if (listeners().empty()) return;
  for (Listener* l : told()) l->pass(p);
}

void pass_abandoned() {
  reading::abandon_pass();
  if (listeners().empty()) return;
  for (Listener* l : told()) l->pass_abandoned();
}

void passes_pause() {
  if (listeners().empty()) return;
  for (Listener* l : told()) l->pause();
}

void event(const char* text) {
  if (listeners().empty()) return;
  const double t_s = static_cast<double>(platform::now_us()) / 1e6;
  for (Listener* l : told()) l->event(t_s, text);
}

void eventf(const char* format, ...) {
  if (listeners().empty()) return;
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
