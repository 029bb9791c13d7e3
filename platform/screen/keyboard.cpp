#include "platform/screen/keyboard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/runtime/clock.h"
#include "platform/runtime/run.h"
#include "platform/runtime/signals.h"
#include "platform/runtime/service_loop.h"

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
  if (serving()) service_turn(0);  // only what is ready, no wait
}

// A window's events wait at most this long while the services are polled.
constexpr uint64_t kWindowSliceUs = 5000;

// Waits for outside input until t: the window's events, the services (the
// window's wait cut into slices with a poll of the services before each).
void idle(KeySource* window, uint64_t t) {
  if (!serving()) {
    window->idle(t);
    return;
  }
  if (!window) {
    service_turn(t);
    return;
  }
  const uint64_t now = now_us();
  service_turn(clock_kind() == ClockKind::Virtual ? now : std::min(t, now + kWindowSliceUs));
  window->idle(now_us());  // its events and presenting, without waiting
}

// A run nobody watches: answers the first read that waits.
class Unattended final : public KeySource {
 public:
  void poll() override {}
  void read_waiting() override {
    if (answered_) return;
    answered_ = true;
    offer_key(' ', this);
  }

 private:
  bool answered_ = false;
};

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
    if (KeySource* w = interactive_source(); w || serving()) {
      idle(w, t);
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

// Looks at the caught signal at each key poll.
class SignalWatch final : public KeySource {
 public:
  explicit SignalWatch(bool end_run_now) : end_run_(end_run_now) {}
  void poll() override {
    if (stop_signal() == 0 || offered_) return;
    if (end_run_) end_run(0);
    offered_ = true;
    offer_key(' ', this);
  }

 private:
  bool end_run_;
  bool offered_ = false;
};

}  // namespace

namespace {
bool g_unattended = false;
}  // namespace
void end_run_on_stop_signal() {
  catch_stop_signals();
  static SignalWatch watch(true);
  attach_key_source(&watch);
}

void key_on_stop_signal() {
  catch_stop_signals();
  static SignalWatch watch(false);
  attach_key_source(&watch);
}

void run_unattended() {
  static Unattended source;
  attach_key_source(&source);
  g_unattended = true;
}

bool unattended() { return g_unattended; }

void hook_waits() {
  auto& k = kb();
  if (!k.hook_installed) {
    set_wait_hook(wait_hook);
    k.hook_installed = true;
  }
}

void attach_key_source(KeySource* source) {
  auto& k = kb();
  if (std::find(k.sources.begin(), k.sources.end(), source) == k.sources.end()) k.sources.push_back(source);
  hook_waits();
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
  const RestScope rest;
  poll_sources();
  return kb().queue.empty() ? 0 : 1;
}

int key_read() {
  auto& k = kb();
  const RestScope rest;
  bool told = false;
  while (true) {
    poll_sources();
    if (!k.queue.empty()) {
      const Offered o = k.queue.front();
      k.queue.pop_front();
      if (o.from) o.from->key_taken();
      return o.byte;
    }
    if (!told) {  // once per read: a source may answer a read nobody else will
      told = true;
      for (std::size_t i = 0; i < k.sources.size(); ++i) k.sources[i]->read_waiting();
      if (!k.queue.empty()) continue;
    }
    const uint64_t due = next_due();
    if (KeySource* w = interactive_source(); w || serving()) {
      idle(w, due);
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
