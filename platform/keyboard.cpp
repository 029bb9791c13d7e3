#include "platform/keyboard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/clock.h"

namespace platform {
namespace {

struct Offered {
  uint8_t byte;
  KeySource* from;
};

struct Keyboard {
  std::deque<Offered> queue;
  std::deque<std::pair<int, int>> clicks;  // positions of the clicks offered, oldest first
  std::vector<KeySource*> sources;
  std::function<void()> starved;
  bool hook_installed = false;
};

Keyboard& kb() {
  static Keyboard k;
  return k;
}

// By index: a source may attach or detach another while it is polled.
void poll_sources() {
  auto& sources = kb().sources;
  for (std::size_t i = 0; i < sources.size(); ++i) sources[i]->poll();
}

uint64_t next_due() {
  uint64_t t = kNever;
  for (const KeySource* s : kb().sources) t = std::min(t, s->next_due_us());
  return t;
}

// Moves the clock towards t; on the real clock at most 100 ms at a time, so
// that the sources (a caught signal among them) are looked at during a long
// wait. True once t is reached.
bool advance_towards(uint64_t t) {
  constexpr uint64_t kSliceUs = 100000;
  if (clock_kind() == ClockKind::Real) {
    const uint64_t now = now_us();
    if (t > now + kSliceUs) {
      advance_to(now + kSliceUs);
      return false;
    }
  }
  advance_to(t);
  return true;
}

KeySource* interactive_source() {
  for (KeySource* s : kb().sources)
    if (s->interactive()) return s;
  return nullptr;
}

// Inside a millisecond wait: every timed event due before the wait ends runs at
// its own time, and a window stays responsive throughout.
void wait_hook(uint64_t until_us) {
  while (true) {
    poll_sources();
    const uint64_t due = next_due();
    const uint64_t t = std::min(until_us, due);
    if (KeySource* w = interactive_source()) {
      w->idle(t);
      if (clock_kind() == ClockKind::Real && now_us() < t) continue;  // woken by input
    }
    if (!advance_towards(t)) continue;
    if (due > until_us) return;  // events due at the very end run too
  }
}

void starve() {
  if (kb().starved) {
    kb().starved();
    return;
  }
  std::fputs("dmt31k: a key was read but no window or key script can ever supply one\n", stderr);
  std::abort();
}

}  // namespace

void attach_key_source(KeySource* source) {
  auto& k = kb();
  if (std::find(k.sources.begin(), k.sources.end(), source) == k.sources.end()) k.sources.push_back(source);
  if (!k.hook_installed) {
    set_wait_hook(wait_hook);
    k.hook_installed = true;
  }
}

void detach_key_source(KeySource* source) {
  auto& k = kb();
  k.sources.erase(std::remove(k.sources.begin(), k.sources.end(), source), k.sources.end());
  for (auto& o : k.queue)
    if (o.from == source) o.from = nullptr;
}

void offer_key(uint8_t byte, KeySource* from) { kb().queue.push_back({byte, from}); }

void offer_click(int x, int y, KeySource* from) {
  kb().clicks.push_back({x, y});
  offer_key(0, from);
  offer_key(scan::kClick, from);
}

bool take_click(int* x, int* y) {
  auto& c = kb().clicks;
  if (c.empty()) return false;
  *x = c.front().first;
  *y = c.front().second;
  c.pop_front();
  return true;
}

void push_keys_front(std::string_view bytes) {
  auto& q = kb().queue;
  for (auto b = bytes.rbegin(); b != bytes.rend(); ++b) q.push_front({static_cast<uint8_t>(*b), nullptr});
}

void set_starved_handler(std::function<void()> handler) { kb().starved = std::move(handler); }

void push_keys_for_test(std::string_view bytes) {
  for (char c : bytes) offer_key(static_cast<uint8_t>(c));
}

int key_pending() {
  poll_sources();
  return kb().queue.empty() ? 0 : 1;
}

int key_read() {
  auto& k = kb();
  while (true) {
    poll_sources();
    if (!k.queue.empty()) {
      const Offered o = k.queue.front();
      k.queue.pop_front();
      if (o.from) o.from->key_taken();
      return o.byte;
    }
    const uint64_t due = next_due();
    if (KeySource* w = interactive_source()) {
      w->idle(due);
      if (due == kNever) continue;
      if (clock_kind() == ClockKind::Real && now_us() < due) continue;  // woken by input
    } else if (due == kNever) {
      starve();
      continue;
    }
    advance_towards(due);
  }
}

}  // namespace platform
