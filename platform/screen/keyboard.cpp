/*
 * Merges the bytes of all attached key sources into one queue, from which key_read and key_pending
 * answer. Both first call look_around, which reaches the sources through KeyInputs; a source with
 * something due calls offer_key, and is told through key_taken when its byte is read. With the
 * queue empty, key_read asks the sources once for an answer, then waits for outside input or the
 * earliest due time. Sources are kept as plain pointers, so one must be detached before it is
 * destroyed.
 */
#include "platform/screen/keyboard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/runtime/clock.h"
#include "platform/runtime/run.h"
#include "platform/runtime/signals.h"
#include "platform/runtime/waits.h"

namespace platform {
namespace {

struct Offered {
  uint8_t byte;
  // Null when nobody is to be told, or when the source has since been detached.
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

KeySource* interactive_source() {
  // The first interactive source attached is the one whose idle() does the waiting.
  for (KeySource* s : kb().sources)
    if (s->interactive()) return s;
  return nullptr;
}

// The key sources as the tool's waits see them.
class KeyInputs final : public Inputs {
 public:
  void poll() override { poll_sources(); }
  uint64_t next_due_us() const override { return next_due(); }
  bool interactive() const override { return interactive_source() != nullptr; }
  void idle(uint64_t until_us) override {
    if (KeySource* w = interactive_source()) w->idle(until_us);
  }
};

void starve() {
  // The handler has to throw or supply a key: key_read loops after it returns and would call it
  // again.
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
    // The caught signal stays set, so without offered_ each later poll would queue another space.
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
    static KeyInputs inputs;
    set_inputs(&inputs);
    k.hook_installed = true;
  }
}

void attach_key_source(KeySource* source) {
  auto& k = kb();
  // A source listed twice would be polled twice, so attaching it again changes nothing.
  if (std::find(k.sources.begin(), k.sources.end(), source) == k.sources.end()) k.sources.push_back(source);
  hook_waits();
}

void detach_key_source(KeySource* source) {
  auto& k = kb();
  k.sources.erase(std::remove(k.sources.begin(), k.sources.end(), source), k.sources.end());
  // Its unread bytes stay in the queue, but the pointer goes, since the source may be destroyed
  // next.
  for (auto& o : k.queue)
    if (o.from == source) o.from = nullptr;
}

void offer_key(uint8_t byte, KeySource* from) { kb().queue.push_back({byte, from}); }

void offer_click(int x, int y, KeySource* from) {
  // One position stands for two bytes, so key_taken comes twice for a click.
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
  // Back to front, so that "ab" is read as a, then b.
  for (auto b = bytes.rbegin(); b != bytes.rend(); ++b) q.push_front({static_cast<uint8_t>(*b), nullptr});
}

void set_starved_handler(std::function<void()> handler) { kb().starved = std::move(handler); }

void push_keys_for_test(std::string_view bytes) {
  for (char c : bytes) offer_key(static_cast<uint8_t>(c));
}

int key_pending() {
  const PersonWait rest;
  look_around();
  return kb().queue.empty() ? 0 : 1;
}

int key_read() {
  auto& k = kb();
  const PersonWait rest;
  bool told = false;
  while (true) {
    look_around();
    if (!k.queue.empty()) {
      const Offered o = k.queue.front();
      k.queue.pop_front();
      // The byte is off the queue by now, so the source may offer more from within this call.
      if (o.from) o.from->key_taken();
      return o.byte;
    }
    if (!told) {  // once per read: a source may answer a read nobody else will
      told = true;
      for (std::size_t i = 0; i < k.sources.size(); ++i) k.sources[i]->read_waiting();
      if (!k.queue.empty()) continue;
    }
    const uint64_t due = next_due();
    if (outside_can_answer()) {
      idle_until(due);
      if (due == kNever) continue;
      // On the real clock an early wake goes back to look at the queue; the virtual clock goes on
      // to jump to the due time.
      if (clock_kind() == ClockKind::Real && now_us() < due) continue;  // woken by input
    } else if (due == kNever) {
      starve();
      continue;
    }
    // The result is not needed, because the loop looks again anyway: with no outside input, a real
    // wait of 250 ms takes three rounds of 100, 100 and 50 ms.
    advance_towards(due);
  }
}

}  // namespace platform
