#include "platform/runtime/service_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/runtime/clock.h"
#include "platform/runtime/run.h"
#include "platform/runtime/signals.h"

namespace platform {
namespace {

// A window's events wait at most this long while the services are polled.
constexpr uint64_t kForever = UINT64_MAX;

struct Loop {
  std::vector<Service*> services;
  int depth = 0;            // turns under way: 1 a turn, 2 one nested in a service's wait
  Service* working = nullptr;  // whose serve the outer turn is in
  int rest = 0;
};

Loop& loop() {
  static Loop l;
  return l;
}

int stop_fd = -1;  // platform/signals' wake pipe, once end_run_on_signals() was called

// Polls for at most up to until_us, to the microsecond (a wait that ends
// late would stretch the monitoring pass it belongs to).
int poll_until(pollfd* fds, std::size_t n, uint64_t until_us) {
  timespec ts{0, 0};
  if (clock_kind() != ClockKind::Virtual && until_us != kForever) {
    const uint64_t now = now_us();
    const uint64_t left = until_us > now ? std::min<uint64_t>(until_us - now, 60'000'000) : 0;
    ts.tv_sec = static_cast<time_t>(left / 1'000'000);
    ts.tv_nsec = static_cast<long>(left % 1'000'000) * 1000;
  }
  const bool forever = clock_kind() != ClockKind::Virtual && until_us == kForever;
  return ppoll(fds, n, forever ? nullptr : &ts, nullptr);
}

}  // namespace

void add_service(Service* service) {
  auto& s = loop().services;
  if (std::find(s.begin(), s.end(), service) == s.end()) s.push_back(service);
}

void remove_service(Service* service) {
  auto& s = loop().services;
  s.erase(std::remove(s.begin(), s.end(), service), s.end());
}

bool serving() { return !loop().services.empty() || stop_fd >= 0; }

void service_turn(uint64_t until_us) {
  auto& l = loop();
  if (l.depth >= 2) {  // inside a nested turn's work: just wait
    if (until_us != kForever) poll_until(nullptr, 0, until_us);
    return;
  }
  if (l.services.empty() && stop_fd < 0) return;
  const bool nested = l.depth == 1;
  // In a service's wait: the others, and the working one only if it can be
  // re-entered; nothing of it is at rest, a transaction may be half done.
  std::vector<Service*> serving_now;
  for (Service* s : l.services)
    if (!nested || s != l.working || s->reentrant()) serving_now.push_back(s);
  if (serving_now.empty() && stop_fd < 0) {
    if (until_us != kForever) poll_until(nullptr, 0, until_us);
    return;
  }
  const int rest_before = l.rest;
  if (nested) l.rest = 0;
  ++l.depth;
  std::vector<pollfd> fds;
  std::vector<std::size_t> counts;
  for (Service* s : serving_now) {
    const std::size_t before = fds.size();
    s->watch(fds);
    counts.push_back(fds.size() - before);
    until_us = std::min(until_us, s->next_due_us());
  }
  if (stop_fd >= 0) fds.push_back({stop_fd, POLLIN, 0});
  const int n = poll_until(fds.data(), fds.size(), until_us);
  if (n < 0) {
    for (auto& p : fds) p.revents = 0;  // EINTR: the stop pipe says whether it was ours
  }
  if (stop_fd >= 0 && (fds.back().revents & POLLIN)) {
    --l.depth;
    l.rest = rest_before;
    end_run(0);
  }
  // A service may add or remove services while it serves: each is looked up
  // again before its turn.
  std::size_t at = 0;
  Service* const outer = l.working;
  for (std::size_t i = 0; i < serving_now.size(); ++i) {
    const std::size_t count = counts[i];
    if (std::find(l.services.begin(), l.services.end(), serving_now[i]) != l.services.end()) {
      if (!nested) l.working = serving_now[i];
      serving_now[i]->serve(fds.data() + at, count);
    }
    at += count;
  }
  l.working = outer;
  --l.depth;
  l.rest = rest_before;
}

RestScope::RestScope() { ++loop().rest; }
RestScope::~RestScope() { --loop().rest; }
bool at_rest() { return loop().rest > 0; }

void end_run_on_signals() {
  catch_stop_signals();
  stop_fd = stop_signal_fd();
}

}  // namespace platform
