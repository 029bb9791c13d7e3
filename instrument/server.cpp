#include "instrument/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
};

}  // namespace

class Server final : public platform::Service, public data_out::Listener {
 public:
  Server(ServerOptions o, int fd) : options_(std::move(o)), bench_{options_.port_name, options_.version, options_.sim}, listen_fd_(fd) {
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

  void watch(std::vector<pollfd>& fds) override {
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& c : clients_) {
      short events = 0;
      if (!c.eof && c.lines.size() < kMaxWaitingLines) events |= POLLIN;
      if (!c.out.empty()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
    }
  }

  uint64_t next_due_us() const override {
    uint64_t t = UINT64_MAX;
    for (const auto& c : clients_) {
      t = std::min(t, c.last_active_us + kIdleUs);
      if (c.session.job) t = std::min(t, c.session.job->end_us);
    }
    return t;
  }

  void serve(const pollfd* fds, std::size_t count) override {
    // The clients of this turn are the first count - 1 after the listener.
    const std::size_t watched = std::min(count - 1, clients_.size());
    for (std::size_t i = 0; i < watched; ++i) {
      Client& c = clients_[i];
      if (fds[i + 1].revents & (POLLHUP | POLLERR | POLLNVAL)) c.gone = true;  // reset: nobody to answer
      else if (fds[i + 1].revents & POLLIN) receive(c);
    }
    const uint64_t now = platform::now_us();
    for (auto& c : clients_) {
      if (c.gone) continue;
      run(c);
      flush(c);
      if (!c.gone && c.out.size() > kMaxUnread) c.gone = true;  // reads nothing: let go of it
      if (!c.gone && !c.session.job && now >= c.last_active_us + kIdleUs) c.gone = true;
      if (!c.gone && c.eof && c.lines.empty() && c.commands.empty() && !c.session.job && c.out.empty()) c.gone = true;
    }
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
    const uint16_t condition = questionable_condition();
    const uint16_t rose = condition & ~condition_;
    condition_ = condition;
    for (auto& c : clients_) {
      if (c.session.job) c.session.job->summary.pass(r);
      c.session.questionable(rose);
    }
  }
  void event(double t_s, std::string_view text) override {
    for (auto& c : clients_)
      if (c.session.job) c.session.job->summary.event(t_s, text);
  }

 private:
  void accept_clients() {
    for (int n = 0; n < 16; ++n) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (clients_.size() >= kMaxClients) {
        close(fd);  // the ninth: closed at once
        continue;
      }
      Client c;
      c.fd = fd;
      c.session.bench = &bench_;
      c.last_active_us = platform::now_us();
      clients_.push_back(std::move(c));
    }
  }

  void receive(Client& c) {
    char buf[16384];
    const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
      c.eof = true;
      if (!c.in.empty() && !c.dropping) c.lines.push_back({std::move(c.in), false});  // a last unterminated line
      c.in.clear();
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

  void run(Client& c) {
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
      if (c.commands.empty()) {
        if (c.line_open) end_line(c);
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
      if (execute(c.session, c.commands.front()) == Outcome::Wait) return;
      if (!c.session.job) c.commands.pop_front();
    }
  }

  ServerOptions options_;
  Bench bench_;
  uint16_t condition_ = 0;  // the questionable condition at the last pass
  int listen_fd_;
  std::deque<Client> clients_;
};

namespace {
std::unique_ptr<Server>& the_server() {
  static std::unique_ptr<Server> s;
  return s;
}
}  // namespace

bool start_server(const ServerOptions& options, std::string* error) {
  uint16_t bound = 0;
  const int fd = platform::listen_tcp(options.address, &bound, error);
  if (fd < 0) return false;
  std::fprintf(stderr, "dmt31k: SCPI on %s\n", platform::address_text(options.address.host, bound).c_str());
  the_server() = std::make_unique<Server>(options, fd);
  return true;
}

void stop_server() { the_server().reset(); }

}  // namespace instrument
