#include "instrument/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "globals/data_out.h"
#include "instrument/scpi.h"
#include "measurement/summary.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/service_loop.h"

namespace instrument {
namespace {

// Whole lines a client may have waiting before its input is left unread (the
// socket then holds the rest, and the client waits).
constexpr std::size_t kMaxWaitingLines = 64;

// Each client's share of a turn, the clients taken in turn: at most this
// many commands, none begun once this much time went to it, and a command
// that used the bus (a tuning, a register read, a sweep) ends it.
constexpr std::size_t kShareCommands = 16;
constexpr uint64_t kShareUs = 1000;
// The clients' bus work takes at most kBusShare of the time (server.h).
// A quiet bench lends a tuning's worth at once; a longer command (a sweep)
// is paid back before the next bus command begins, up to what keeps that
// wait under 20 s (a flood of whole-band sweeps still leaves 90% of the
// passes).
constexpr int64_t kBusBurstUs = 250000;
constexpr int64_t kBusDebtUs = 750000;
// A client that sends no more (end of input) still gets the answers to what
// it sent, as `nc -N` needs, but no longer holds one of the places; at most
// this many wait so, the longest waiting let go when another joins them.
constexpr std::size_t kMaxDeparted = kMaxClients;

// An overlong line is queued as an empty text with too_long set, so its error is raised in its
// turn, after the lines sent before it.
struct Line {
  std::string text;
  bool too_long = false;
};

struct Client {
  int fd = -1;
  std::string in;
  bool dropping = false;  // the rest of an overlong line
  bool eof = false;       // the client sends no more
  std::deque<Line> lines;
  std::deque<std::string> commands;  // of the line being carried out
  bool line_open = false;
  Session session;  // its error queue, the line's answers, a summary under way
  std::string out;  // not yet taken by the socket
  uint64_t last_active_us = 0;
  bool gone = false;
  uint64_t departed = 0;  // its order among the clients that reached end of input; 0: still sending

  bool has_work() const { return !lines.empty() || !commands.empty() || session.job || !out.empty(); }
};

}  // namespace

class Server final : public platform::Service, public data_out::Listener {
 public:
  Server(ServerOptions o, int fd) : options_(std::move(o)), bench_{options_.port_name, options_.version, options_.sim, {}, options_.sim_esn0, options_.sim_level}, listen_fd_(fd) {
    bench_.bus_free = [this] { return bus_free(); };
    platform::add_service(this);
    data_out::listen(this);  // the summaries' passes and events, the questionable events
  }
  ~Server() override {
    data_out::unlisten(this);
    platform::remove_service(this);
    for (auto& c : clients_) close(c.fd);
    close(listen_fd_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // A turn inside a wait of a command's own (a tuning, a sweep) answers the
  // other clients what needs no bus; it takes no new client and lets none go.
  bool reentrant() const override { return true; }

  void watch(std::vector<pollfd>& fds) override {
    fds.push_back({listen_fd_, static_cast<short>(busy_ ? 0 : POLLIN), 0});
    for (const auto& c : clients_) {
      short events = 0;
      if (&c != busy_) {
        if (!c.eof && c.lines.size() < kMaxWaitingLines) events |= POLLIN;
        if (!c.out.empty()) events |= POLLOUT;
      }
      fds.push_back({c.fd, events, 0});
    }
  }

  uint64_t next_due_us() const override {
    uint64_t t = UINT64_MAX;
    for (const auto& c : clients_) {
      t = std::min(t, c.last_active_us + kIdleUs);
      if (c.session.job) t = std::min(t, c.session.job->end_us);
      t = std::min(t, c.session.wake_us);
    }
    return t;
  }

  void serve(const pollfd* fds, std::size_t count) override {
    // The clients of this turn are the first count - 1 after the listener.
    const std::size_t watched = std::min(count - 1, clients_.size());
    for (std::size_t i = 0; i < watched; ++i) {
      Client& c = clients_[i];
      if (&c == busy_) continue;
      if (fds[i + 1].revents & (POLLHUP | POLLERR | POLLNVAL)) c.gone = true;  // reset: nobody to answer
      else if (fds[i + 1].revents & POLLIN) receive(c);
    }
    let_go_of_the_longest_departed();
    // Each client its share, the first of the turn one further each time.
    const std::size_t n = clients_.size();
    const std::size_t first = n ? next_first_++ % n : 0;
    for (std::size_t k = 0; k < n; ++k) {
      Client& c = clients_[(first + k) % n];
      if (c.gone || &c == busy_) continue;
      run(c);
      flush(c);
      const uint64_t now = platform::now_us();
      if (!c.gone && c.out.size() > kMaxUnread) c.gone = true;  // reads nothing: let go of it
      if (!c.gone && !c.session.job && now >= c.last_active_us + kIdleUs) c.gone = true;
      if (!c.gone && c.eof && !c.has_work()) c.gone = true;
    }
    if (busy_) return;  // the outer turn lets them go, and takes the new ones
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (it->gone) {
        close(it->fd);
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
    // After those that left are gone, so that their places are free.
    if (fds[0].revents & POLLIN) accept_clients();
  }

  void pass(const reading::Pass& r) override {
    pass_ended(r.reading);
    for (auto& c : clients_)
      if (c.session.job) c.session.job->summary.pass(r);
    latch_questionable();
  }
  // The pass that found a device failed completes nothing, but the
  // condition it found rises all the same.
  void pass_abandoned() override { latch_questionable(); }
  void event(double t_s, std::string_view text) override {
    for (auto& c : clients_)
      if (c.session.job) c.session.job->summary.event(t_s, text);
  }

 private:
  // The questionable condition as the pass left it: what rose since the last
  // one is latched in every client's event register.
  void latch_questionable() {
    const uint16_t condition = questionable_condition();
    const uint16_t rose = condition & ~condition_;
    condition_ = condition;
    for (auto& c : clients_) c.session.questionable(rose);
  }

  // A new client takes a place; false (and closed) when all are taken.
  bool take(int fd) {
    const auto sending = std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return !c.departed; });
    if (busy_ || static_cast<std::size_t>(sending) >= kMaxClients) {
      close(fd);  // the ninth: closed at once
      return false;
    }
    Client c;
    c.fd = fd;
    c.session.bench = &bench_;
    c.last_active_us = platform::now_us();
    clients_.push_back(std::move(c));
    return true;
  }

 public:
  bool adopt(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      close(fd);
      return false;
    }
    return take(fd);
  }

 private:
  void accept_clients() {
    for (int n = 0; n < 16; ++n) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      take(fd);
    }
  }

  void receive(Client& c) {
    char buf[16384];
    const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
      c.eof = true;
      c.departed = ++departures_;
      if (!c.in.empty() && !c.dropping) c.lines.push_back({std::move(c.in), false});  // a last unterminated line
      c.in.clear();
      // Closed or only half-closed, the socket cannot tell until an answer
      // goes out; a peer that has vanished is found by the kernel's probes.
      const int on = 1, idle_s = 10, interval_s = 5, probes = 3;
      setsockopt(c.fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
      setsockopt(c.fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
      setsockopt(c.fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
      setsockopt(c.fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
      return;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.gone = true;
      return;
    }
    c.last_active_us = platform::now_us();
    for (ssize_t i = 0; i < n; ++i) {
      const char ch = buf[i];
      if (ch == '\n') {
        if (!c.dropping) c.lines.push_back({std::move(c.in), false});
        c.in.clear();
        c.dropping = false;
      } else if (!c.dropping) {
        c.in += ch;
        if (c.in.size() > kMaxLine) {
          c.lines.push_back({"", true});
          c.in.clear();
          c.dropping = true;
        }
      }
    }
  }

  // Sends until out is empty or the socket is full; the rest stays for a later turn, for which
  // watch() asks for POLLOUT. MSG_NOSIGNAL keeps a closed peer from ending the process with
  // SIGPIPE.
  void flush(Client& c) {
    while (!c.out.empty()) {
      const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        c.out.erase(0, static_cast<std::size_t>(n));
        c.last_active_us = platform::now_us();
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      c.gone = true;  // gone half-way through an answer
      c.out.clear();
      return;
    }
  }

  void end_line(Client& c) {
    if (!c.session.answers.empty()) c.out += c.session.answers + "\n";
    c.session.answers.clear();
    c.line_open = false;
  }

  // Beyond kMaxDeparted clients that send no more but wait for answers, the
  // one that stopped sending first is let go with its work.
  void let_go_of_the_longest_departed() {
    for (;;) {
      Client* oldest = nullptr;
      std::size_t waiting = 0;
      for (auto& c : clients_) {
        if (c.gone || !c.departed || &c == busy_) continue;
        ++waiting;
        if (!oldest || c.departed < oldest->departed) oldest = &c;
      }
      if (waiting <= kMaxDeparted) return;
      oldest->gone = true;
    }
  }

  // The bus time the clients may still take now (negative: owed).
  int64_t bus_credit() {
    const uint64_t now = platform::now_us();
    bus_credit_us_ = std::min<int64_t>(
        kBusBurstUs, bus_credit_us_ + static_cast<int64_t>(static_cast<double>(now - bus_credit_at_us_) * bus_share_));
    bus_credit_at_us_ = now;
    return bus_credit_us_;
  }

  // A command at rest may begin on the bus while the clients' share of it is
  // not spent; it is then charged for its time.
  bool bus_free() {
    if (bus_credit() < 0) return false;
    bus_used_ = true;
    return true;
  }

  // The client's share of this turn: commands until the share is spent, a
  // command on the bus, or one that must wait.
  void run(Client& c) {
    const uint64_t start = platform::now_us();
    std::size_t taken = 0;  // lines and commands of this share
    while (!c.gone) {
      if (c.session.job) {
        if (platform::now_us() < c.session.job->end_us) return;
        const SummaryJob& j = *c.session.job;
        const double seconds = static_cast<double>(platform::now_us() - j.start_us) / 1e6;
        c.session.answer(j.summary.json(j.locked, std::nullopt, seconds));
        c.session.job.reset();
        c.commands.pop_front();
        continue;
      }
      if (c.commands.empty() && c.line_open) end_line(c);
      if (taken >= kShareCommands || platform::now_us() - start >= kShareUs) return;  // the rest next turn
      ++taken;
      if (c.commands.empty()) {
        if (c.lines.empty()) return;
        Line line = std::move(c.lines.front());
        c.lines.pop_front();
        if (line.too_long) {
          c.session.error(kSyntaxError, "line longer than 4096 bytes");
          continue;
        }
        if (!is_text(line.text)) {
          c.session.error(kCommandError, "not text (binary or invalid UTF-8)");
          continue;
        }
        std::vector<std::string> commands;
        if (!split_commands(line.text, &commands)) {
          c.session.error(kSyntaxError, "unterminated string");
          continue;
        }
        c.commands.assign(commands.begin(), commands.end());
        c.line_open = true;
        continue;
      }
      c.session.unread = c.out.size();
      const bool outer_used = bus_used_;
      Client* const outer_busy = busy_;
      bus_used_ = false;
      if (!busy_) busy_ = &c;  // a wait inside it serves the others, not this one
      const uint64_t t0 = platform::now_us();
      const Outcome o = execute(c.session, c.commands.front());
      const bool used = bus_used_;
      busy_ = outer_busy;
      bus_used_ = outer_used;
      if (used) bus_credit_us_ = std::max(bus_credit_us_ - static_cast<int64_t>(platform::now_us() - t0), -kBusDebtUs);
      if (o == Outcome::Wait) return;
      if (!c.session.job) c.commands.pop_front();
      if (used) return;  // one command on the bus a turn
    }
  }

  ServerOptions options_;
  Bench bench_;
  uint16_t condition_ = 0;  // the questionable condition at the last pass
  int listen_fd_;
  std::deque<Client> clients_;
  std::size_t next_first_ = 0;
  uint64_t departures_ = 0;
  Client* busy_ = nullptr;  // whose command is under way (its waits serve the others)
  bool bus_used_ = false;   // the command under way began on the bus
  int64_t bus_credit_us_ = kBusBurstUs;
  const double bus_share_ = clients_bus_share();
  uint64_t bus_credit_at_us_ = platform::now_us();
};

namespace {
// Holds the one server; empty before start_server() and after stop_server().
std::unique_ptr<Server>& the_server() {
  static std::unique_ptr<Server> s;
  return s;
}
}  // namespace

double clients_bus_share() {
  const char* text = std::getenv("DMT_TEST_SCPI_BUS_SHARE");
  if (!text) return kBusShare;
  char* end = nullptr;
  const double share = std::strtod(text, &end);
  return end != text && *end == '\0' && share > 0 && share <= 1 ? share : kBusShare;
}

bool start_server(const ServerOptions& options, std::string* error) {
  uint16_t bound = 0;
  // bound receives the port really in use, which differs from the requested one when that was 0.
  const int fd = platform::listen_tcp(options.address, &bound, error);
  if (fd < 0) return false;
  std::fprintf(stderr, "dmt31k: SCPI on %s\n", platform::address_text(options.address.host, bound).c_str());
  the_server() = std::make_unique<Server>(options, fd);
  return true;
}

bool adopt_client(int fd) {
  if (!the_server()) {
    close(fd);
    return false;
  }
  return the_server()->adopt(fd);
}

// Destroying the server unregisters it and closes its sockets; a pointer from pass_observer() must
// not be used after this.
void stop_server() { the_server().reset(); }

}  // namespace instrument
