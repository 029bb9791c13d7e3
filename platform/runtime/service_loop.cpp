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
  std::vector<pollfd> fds;
  std::vector<std::size_t> counts;
  bool in_turn = false;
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
  if (l.in_turn) {  // inside a service's own work: just wait, it is not re-entered
    if (until_us != kForever) poll_until(nullptr, 0, until_us);
    return;
  }
  if (l.services.empty() && stop_fd < 0) return;
  l.in_turn = true;
  l.fds.clear();
  l.counts.clear();
  for (Service* s : l.services) {
    const std::size_t before = l.fds.size();
    s->watch(l.fds);
    l.counts.push_back(l.fds.size() - before);
    until_us = std::min(until_us, s->next_due_us());
  }
  if (stop_fd >= 0) l.fds.push_back({stop_fd, POLLIN, 0});
  const int n = poll_until(l.fds.data(), l.fds.size(), until_us);
  if (n < 0) {
    for (auto& p : l.fds) p.revents = 0;  // EINTR: the stop pipe says whether it was ours
  }
  if (stop_fd >= 0 && (l.fds.back().revents & POLLIN)) {
    l.in_turn = false;
    end_run(0);
  }
  // A service may add or remove services while it serves: walk a copy.
  const std::vector<Service*> now_serving = l.services;
  const std::vector<pollfd> fds = l.fds;
  std::size_t at = 0;
  for (std::size_t i = 0; i < now_serving.size(); ++i) {
    const std::size_t count = l.counts[i];
    if (std::find(l.services.begin(), l.services.end(), now_serving[i]) != l.services.end())
      now_serving[i]->serve(fds.data() + at, count);
    at += count;
  }
  l.in_turn = false;
}

RestScope::RestScope() { ++loop().rest; }
RestScope::~RestScope() { --loop().rest; }
bool at_rest() { return loop().rest > 0; }

void end_run_on_signals() {
  catch_stop_signals();
  stop_fd = stop_signal_fd();
}

}  // namespace platform
