// A stand-in for a SCPI signal generator with a noise source, on loopback:
// it takes "NOIS:CN <dB>", "POW <dBm>", "FREQ <MHz>MHZ" and "SYMB <rate>", answers *OPC?
// and SYST:ERR?, and hands each change to `forward` (for the simulated
// module: its `sim` commands). A value `forward` refuses, or a header it
// does not know, goes to the error queue as the instrument's would.
//
//   StandinGenerator gen([&](const std::string& what, double v) { ... return true; });
//   gen.port()           the loopback port it listens on (chosen free)
//   gen.set_mute(true)   reads commands, never answers
//   gen.received()       the command lines it got, in order
// The destructor stops the server thread and closes every socket.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StandinGenerator {
 public:
  // what: "cn", "level", "freq" or "sr" (symbols a second); false refuses the value.
  using Forward = std::function<bool(const std::string& what, double value)>;

  explicit StandinGenerator(Forward forward) : forward_(std::move(forward)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StandinGenerator() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  StandinGenerator(const StandinGenerator&) = delete;
  StandinGenerator& operator=(const StandinGenerator&) = delete;

  int port() const { return port_; }
  void set_mute(bool mute) { mute_ = mute; }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> g(mutex_);
    return received_;
  }

 private:
  void serve() {
    std::vector<int> clients;
    std::vector<std::string> pending;
    while (!stop_) {
      std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
      for (int c : clients) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        clients.push_back(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
        pending.emplace_back();
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[512];
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        pending[i - 1].append(buf, static_cast<std::size_t>(n));
        for (auto nl = pending[i - 1].find('\n'); nl != std::string::npos; nl = pending[i - 1].find('\n')) {
          const std::string line = pending[i - 1].substr(0, nl);
          pending[i - 1].erase(0, nl + 1);
          const std::string reply = handle(line);
          if (!reply.empty() && !mute_) ::send(fds[i].fd, (reply + "\n").data(), reply.size() + 1, MSG_NOSIGNAL);
        }
      }
    }
    for (int c : clients) ::close(c);
  }

  std::string handle(const std::string& line) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      received_.push_back(line);
    }
    if (line == "*OPC?") return "1";
    if (line == "SYST:ERR?") {
      if (errors_.empty()) return "0,\"No error\"";
      std::string e = errors_.front();
      errors_.pop_front();
      return e;
    }
    struct Header {
      const char* prefix;
      const char* what;
    };
    for (const Header& h : {Header{"NOIS:CN ", "cn"}, Header{"POW ", "level"}, Header{"FREQ ", "freq"}, Header{"SYMB ", "sr"}}) {
      const std::string p = h.prefix;
      if (line.compare(0, p.size(), p) != 0) continue;
      char* end = nullptr;
      const double v = std::strtod(line.c_str() + p.size(), &end);
      if (end == line.c_str() + p.size()) errors_.push_back("-102,\"Syntax error\"");
      else if (!forward_(h.what, v)) errors_.push_back("-222,\"Data out of range\"");
      return {};
    }
    errors_.push_back("-113,\"Undefined header\"");
    return {};
  }

  Forward forward_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> mute_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::deque<std::string> errors_;  // the server thread's own
};
