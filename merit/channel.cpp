/*
 * Sets Es/N0, level, symbol rate or frequency on the signal path, through a simulator's command
 * function or through SCPI text sent to an instrument over TCP. parse_templates() reads the
 * command templates, connect_tcp_channel() opens the socket and hands it to a TcpChannel, and
 * set() there fills one template and waits for the instrument's answers. Errors travel as text:
 * set() returns an empty string on success, while the parser and the connector fill *error.
 */
#include "merit/channel.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace merit {
namespace {

const char* placeholder(Setting what) {
  switch (what) {
    case Setting::EsN0: return "{db}";
    case Setting::Level: return "{dbm}";
    case Setting::SymbolRate: return "{msps}";
    default: return "{mhz}";
  }
}

const char* quantity(Setting what) {
  switch (what) {
    case Setting::EsN0: return "Es/N0";
    case Setting::Level: return "level";
    case Setting::SymbolRate: return "symbol rate";
    default: return "frequency";
  }
}

// Frequencies in MHz and symbol rates in Msps keep six decimals, down to 1 Hz or 1 symbol/s; the
// other two get two. So 27.5 as a symbol rate becomes 27.500000, and -30 as a level becomes
// -30.00.
std::string number(Setting what, double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, what == Setting::Frequency || what == Setting::SymbolRate ? "%.6f" : "%.2f", value);
  return buf;
}

class SimChannel final : public Channel {
 public:
  explicit SimChannel(SimCommand command) : command_(std::move(command)) {}
  const std::string& name() const override { return name_; }
  std::string set(Setting what, double value) override {
    if (what == Setting::Frequency) return "channel sim: the simulated module's " + std::string(quantity(what)) +
                                           " is not set through the channel";
    std::string why;
    const char* command = what == Setting::EsN0 ? "esn0 " : what == Setting::SymbolRate ? "sr " : "level ";
    if (!command_(command + number(what, value), &why)) return "channel sim: " + why;
    return {};
  }

 private:
  SimCommand command_;
  std::string name_ = "sim";
};

class TcpChannel final : public Channel {
 public:
  TcpChannel(int fd, std::string name, Templates t, int timeout_ms)
      : fd_(fd), name_(std::move(name)), templates_(std::move(t)), timeout_ms_(timeout_ms) {}
  ~TcpChannel() override { ::close(fd_); }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  TcpChannel(const TcpChannel&) = delete;
  TcpChannel& operator=(const TcpChannel&) = delete;

  const std::string& name() const override { return name_; }

  std::string set(Setting what, double value) override {
    const std::string& templ =
        what == Setting::EsN0       ? templates_.cn
        : what == Setting::Level    ? templates_.level
        : what == Setting::SymbolRate ? templates_.sr
                                      : templates_.freq;
    if (templ.empty()) return "channel " + name_ + ": no command template sets the " + quantity(what);
    const std::string command = fill_template(templ, what, value);
    std::string answer;
    // *OPC? is answered once the pending operation is complete, so set() does not succeed before
    // the instrument reports the command done. A template must not be a query itself: its answer
    // would be taken for the one to *OPC?.
    if (auto e = ask(command + "\n*OPC?", &answer); !e.empty()) return e;
    if (answer != "1" && answer != "+1")
      return "channel " + name_ + ": \"" + command + "\": *OPC? answered \"" + answer + "\"";
    // Completion says nothing about acceptance; a rejected command shows up in the instrument's
    // error queue.
    if (auto e = ask("SYST:ERR?", &answer); !e.empty()) return e;
    // "0,..." or "+0,...": no error.
    const std::size_t digits = answer.find_first_not_of('+');
    // Accepted are a lone 0 or a 0 followed by a comma, with or without plus signs in front; an
    // answer starting with -113 or 01 counts as a refusal.
    if (digits == std::string::npos || answer.compare(digits, 1, "0") != 0 ||
        (answer.size() > digits + 1 && answer[digits + 1] != ','))
      return "channel " + name_ + ": \"" + command + "\" refused: " + answer;
    return {};
  }

 private:
  // Sends `lines` and reads one answer line.
  std::string ask(const std::string& lines, std::string* answer) {
    const std::string out = lines + "\n";
    for (std::size_t sent = 0; sent < out.size();) {
      // send() may take just part of the text, hence the loop. MSG_NOSIGNAL turns a vanished peer
      // into an error return instead of a SIGPIPE, which would end the process by default.
      const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "channel " + name_ + ": cannot send (" + std::strerror(errno) + ")";
      sent += static_cast<std::size_t>(n);
    }
    // One deadline covers the whole answer: bytes that trickle in do not extend it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
    while (true) {
      if (const auto nl = in_.find('\n'); nl != std::string::npos) {
        *answer = in_.substr(0, nl);
        // Bytes after the newline stay in in_ for the next call.
        in_.erase(0, nl + 1);
        while (!answer->empty() && (answer->back() == '\r' || answer->back() == ' ')) answer->pop_back();
        return {};
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // More than 4096 bytes without a newline end the wait too, which bounds in_.
      if (left.count() <= 0 || in_.size() > 4096)
        return "channel " + name_ + ": no answer to \"" + first_line(lines) + "\" within " +
               std::to_string(timeout_ms_) + " ms";
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      char buf[512];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "channel " + name_ + ": the instrument closed the connection";
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }
  static std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

  int fd_;
  std::string name_;
  Templates templates_;
  int timeout_ms_;
  std::string in_;
};

}  // namespace

std::unique_ptr<Channel> make_sim_channel(SimCommand sim_command) {
  return std::make_unique<SimChannel>(std::move(sim_command));
}

std::string fill_template(const std::string& templ, Setting what, double value) {
  std::string out = templ;
  const std::string key = placeholder(what);
  // The search resumes behind the inserted number, so each placeholder is replaced once. A
  // template without the key comes back unchanged.
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at)) {
    const std::string v = number(what, value);
    out.replace(at, key.size(), v);
    at += v.size();
  }
  return out;
}

bool parse_templates(const std::string& text, const std::string& file, Templates* out, std::string* error) {
  // Work goes on in a copy, so a bad line leaves *out untouched; keys the text does not name keep
  // the values *out came with.
  Templates t = *out;
  std::istringstream in(text);
  int line_no = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_no;
    auto fail = [&](const std::string& why) {
      *error = file + ":" + std::to_string(line_no) + ": " + why;
      return false;
    };
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected key = \"command\"");
    std::string key = line.substr(first, eq - first);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    if (key == "timeout_ms") {
      // A slow instrument (a noise source settling) may need longer than the
      // default; a bench script may want a dead one named sooner.
      const std::string value = line.substr(eq + 1);
      std::istringstream v(value);
      long ms = 0;
      std::string extra;
      // "1500" and "1500 # slow" pass; "1.5" fails because >> reads 1 and leaves .5 as extra text,
      // and "99" fails the range.
      if (!(v >> ms) || ((v >> extra) && extra[0] != '#') || ms < 100 || ms > 600000)
        return fail("timeout_ms must be a whole number of milliseconds from 100 to 600000");
      t.timeout_ms = static_cast<int>(ms);
      continue;
    }
    std::string* slot = key == "cn"      ? &t.cn
                        : key == "level" ? &t.level
                        : key == "freq"  ? &t.freq
                        : key == "sr"    ? &t.sr
                                         : nullptr;
    if (!slot) return fail("unknown key \"" + key + "\" (cn, level, freq, sr or timeout_ms)");
    const std::size_t open = line.find_first_not_of(" \t", eq + 1);
    // The command ends at the next double quote, so it cannot hold one itself. After it only
    // blanks or a # comment may follow.
    const std::size_t close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
    if (open == std::string::npos || line[open] != '"' || close == std::string::npos)
      return fail("the command must be in double quotes");
    const std::size_t rest = line.find_first_not_of(" \t", close + 1);
    if (rest != std::string::npos && line[rest] != '#') return fail("text after the quoted command");
    std::string value = line.substr(open + 1, close - open - 1);
    if (value.find_first_of("\n;") != std::string::npos || value.find('\\') != std::string::npos)
      return fail("a command is one SCPI command, without ; or backslashes");
    *slot = value;
  }
  *out = t;
  return true;
}

std::unique_ptr<Channel> connect_tcp_channel(const std::string& address, const Templates& templates, int timeout_ms,
                                             std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Channel> {
    *error = "channel " + address + ": " + why;
    return nullptr;
  };
  if (address.rfind("tcp:", 0) != 0) return fail("expected tcp:HOST:PORT");
  const std::string rest = address.substr(4);
  // The last colon splits host from port, so an IPv6 host with colons of its own works; square
  // brackets around it are dropped for getaddrinfo().
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return fail("expected tcp:HOST:PORT");
  std::string host = rest.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = rest.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0)
    return fail(std::string("cannot find the host (") + gai_strerror(e) + ")");
  std::string last = "no address";
  int fd = -1;
  // Addresses are tried in turn until one connects. The timeout holds for each, so two silent ones
  // at 2000 ms take about 4 s.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    // Non-blocking, so that connect() returns at once and poll() can limit the wait.
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      r = ::poll(&p, 1, timeout_ms) == 1 ? 0 : -1;
      int so = r == 0 ? 0 : ETIMEDOUT;
      socklen_t len = sizeof so;
      // A socket turns writable on failure as well as on success; SO_ERROR tells which. The code
      // goes into errno so that a refused connection, like a timeout, is worded by strerror()
      // below.
      if (r == 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
      errno = so;
      r = so == 0 ? 0 : -1;
    }
    if (r != 0) {
      last = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return fail("does not answer (" + last + ")");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The socket is blocking again, as the send loop in ask() expects, and the channel now owns it.
  return std::make_unique<TcpChannel>(fd, address, templates, timeout_ms);
}

}  // namespace merit
