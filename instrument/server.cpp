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

#include "instrument/actions.h"
#include "instrument/scpi.h"
#include "measurement/summary.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/service_loop.h"

namespace instrument {
namespace {

// Whole lines a client may have waiting before its input is left unread (the
// socket then holds the rest, and the client waits).
constexpr std::size_t kMaxWaitingLines = 64;

const std::vector<Unit> kFrequencyUnits = {{"HZ", 1}, {"KHZ", 1e3}, {"MHZ", 1e6}, {"MAHZ", 1e6}, {"GHZ", 1e9}};
const std::vector<Unit> kRateUnits = {{"BD", 1},       {"KBD", 1e3}, {"MBD", 1e6},  {"SPS", 1},   {"KSPS", 1e3},
                                      {"MSPS", 1e6},   {"HZ", 1},    {"KHZ", 1e3},  {"MHZ", 1e6}, {"MAHZ", 1e6}};
const std::vector<Unit> kTimeUnits = {{"S", 1}, {"MS", 1e-3}};

std::string number_text(double v) {
  if (!measurement::has(v)) return "NAN";
  const std::string s = measurement::json_number(v);
  return s == "null" ? "NAN" : s;
}
std::string flag_text(int v) { return v < 0 ? "NAN" : std::to_string(v); }

struct Line {
  std::string text;
  bool too_long = false;
};

struct SummaryJob {
  measurement::Summary summary;
  bool locked = false;
  uint64_t start_us = 0, end_us = 0;
};

struct Client {
  int fd = -1;
  std::string in;
  bool dropping = false;  // the rest of an overlong line
  bool eof = false;       // the client sends no more
  std::deque<Line> lines;
  std::deque<std::string> commands;  // of the line being carried out
  bool line_open = false;
  std::string answers;  // of that line, ";" between them
  std::string out;      // not yet taken by the socket
  std::deque<std::pair<int, std::string>> errors;
  uint64_t last_active_us = 0;
  std::optional<SummaryJob> job;
  bool gone = false;
};

enum class Kind { Now, Bus, Setting };
enum class Outcome { Done, Wait };

}  // namespace

class Server final : public platform::Service, public measurement::Observer {
 public:
  Server(ServerOptions o, int fd) : options_(std::move(o)), listen_fd_(fd) { platform::add_service(this); }
  ~Server() override {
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
      if (c.job) t = std::min(t, c.job->end_us);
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
      if (!c.gone && !c.job && now >= c.last_active_us + kIdleUs) c.gone = true;
      if (!c.gone && c.eof && c.lines.empty() && c.commands.empty() && !c.job && c.out.empty()) c.gone = true;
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

  void pass(const measurement::Reading& r) override {
    for (auto& c : clients_)
      if (c.job) c.job->summary.pass(r);
  }
  void event(double t_s, std::string_view text) override {
    for (auto& c : clients_)
      if (c.job) c.job->summary.event(t_s, text);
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

  static void push_error(Client& c, int code, const std::string& detail = "") {
    std::string text = code_text(code);
    if (!detail.empty()) text += ";" + detail;
    if (c.errors.size() < kQueueDepth) {
      c.errors.push_back({code, text});
    } else {
      c.errors.back() = {kQueueOverflow, code_text(kQueueOverflow)};
    }
  }

  static void answer(Client& c, const std::string& text) {
    if (!c.answers.empty()) c.answers += ';';
    c.answers += text;
  }

  void end_line(Client& c) {
    if (!c.answers.empty()) c.out += c.answers + "\n";
    c.answers.clear();
    c.line_open = false;
  }

  void run(Client& c) {
    while (!c.gone) {
      if (c.job) {
        if (platform::now_us() < c.job->end_us) return;
        const SummaryJob& j = *c.job;
        const double seconds = static_cast<double>(platform::now_us() - j.start_us) / 1e6;
        answer(c, j.summary.json(j.locked, std::nullopt, seconds));
        c.job.reset();
        c.commands.pop_front();
        continue;
      }
      if (c.commands.empty()) {
        if (c.line_open) end_line(c);
        if (c.lines.empty()) return;
        Line line = std::move(c.lines.front());
        c.lines.pop_front();
        if (line.too_long) {
          push_error(c, kSyntaxError, "line longer than 4096 bytes");
          continue;
        }
        if (!is_text(line.text)) {
          push_error(c, kCommandError, "not text (binary or invalid UTF-8)");
          continue;
        }
        std::vector<std::string> commands;
        if (!split_commands(line.text, &commands)) {
          push_error(c, kSyntaxError, "unterminated string");
          continue;
        }
        c.commands.assign(commands.begin(), commands.end());
        c.line_open = true;
        continue;
      }
      if (execute(c, c.commands.front()) == Outcome::Wait) return;
      if (!c.job) c.commands.pop_front();
    }
  }

  // Carries out one command, or says it must wait for a moment at rest.
  Outcome execute(Client& c, const std::string& text) {
    Parsed p;
    if (!parse_command(text, &p)) {
      push_error(c, kSyntaxError, "bad header");
      return Outcome::Done;
    }
    auto is = [&](const char* pattern, bool query) { return p.query == query && header_matches(p.header, pattern); };
    auto gate = [&](Kind kind) -> std::optional<Outcome> {
      if (kind == Kind::Now) return std::nullopt;
      if (!platform::at_rest()) return Outcome::Wait;
      if (kind == Kind::Setting) {
        if (!started_up()) return Outcome::Wait;  // the diagnosis is still running
        if (!front_panel_free()) {
          push_error(c, kSettingsConflict, "the front panel is in use");
          return Outcome::Done;
        }
      }
      return std::nullopt;
    };
    auto params = [&](std::size_t lo, std::size_t hi) {
      if (p.params.size() >= lo && p.params.size() <= hi) return true;
      push_error(c, kSyntaxError, "wrong number of parameters");
      return false;
    };
    // The one number parameter, in range; its error pushed when it is not.
    auto one_number = [&](const std::vector<Unit>& units, double plain_factor, double base_above, double lo,
                          double hi, const char* expected, const char* range) -> std::optional<double> {
      if (!params(1, 1)) return std::nullopt;
      const auto v = parse_number(p.params[0], units, plain_factor, base_above);
      if (!v) {
        push_error(c, kSyntaxError, expected);
        return std::nullopt;
      }
      if (*v < lo || *v > hi) {
        push_error(c, kDataOutOfRange, range);
        return std::nullopt;
      }
      return v;
    };
    auto done_or = [&](const std::string& why) {
      if (!why.empty()) push_error(c, kExecutionError, why);
      return Outcome::Done;
    };

    if (is("*IDN", true)) {
      if (!params(0, 0)) return Outcome::Done;
      if (!started_up()) return Outcome::Wait;  // the identity byte is read by the diagnosis
      std::string port = options_.port_name;
      std::replace(port.begin(), port.end(), ',', '/');
      answer(c, "DMT31K," + device_identity() + "," + port + "," + options_.version);
      return Outcome::Done;
    }
    if (is("*CLS", false)) {
      c.errors.clear();
      return Outcome::Done;
    }
    if (is("*OPC", true)) {
      answer(c, "1");  // commands run in order: all before it are complete
      return Outcome::Done;
    }
    if (is("*OPC", false) || is("*WAI", false)) return Outcome::Done;
    if (is("SYSTem:ERRor", true) || is("SYSTem:ERRor:NEXT", true)) {
      if (c.errors.empty()) {
        answer(c, "0,\"No error\"");
      } else {
        answer(c, std::to_string(c.errors.front().first) + ",\"" + c.errors.front().second + "\"");
        c.errors.pop_front();
      }
      return Outcome::Done;
    }
    if (is("*RST", false)) {
      if (auto g = gate(Kind::Setting)) return *g;
      return done_or(reset_to_start_up());
    }
    if (is("FREQuency", false)) {
      const auto hz = one_number(kFrequencyUnits, 1e6, 1e5, 950e6, 2150e6, "expected a frequency", "950 to 2150 MHz");
      if (!hz) return Outcome::Done;
      if (auto g = gate(Kind::Setting)) return *g;
      return done_or(tune_mhz(*hz / 1e6));
    }
    if (is("FREQuency", true)) {
      answer(c, number_text(current_rx_mhz()));
      return Outcome::Done;
    }
    if (is("SRATe", false)) {
      const auto bd = one_number(kRateUnits, 1e6, 1e5, 1e6, 50e6, "expected a symbol rate", "1 to 50 MBd");
      if (!bd) return Outcome::Done;
      if (auto g = gate(Kind::Setting)) return *g;
      return done_or(set_symbol_rate(*bd));
    }
    if (is("SRATe", true)) {
      answer(c, number_text(current_symbol_rate_baud() / 1e6));
      return Outcome::Done;
    }
    if (is("FETCh", true)) {
      const auto r = current_reading();
      answer(c, number_text(r.rx_mhz) + "," + number_text(r.offset_mhz) + "," + number_text(r.sr_msps) + "," +
                    (r.cr.empty() ? "NAN" : r.cr) + "," + number_text(r.snr_db) + "," + number_text(r.ber) + "," +
                    number_text(r.uncor) + "," + number_text(r.efs) + "," + flag_text(r.car) + "," +
                    flag_text(r.prf) + "," + flag_text(r.fsync) + "," + number_text(r.agc1) + "," +
                    number_text(r.agc2) + "," + flag_text(r.ip0));
      return Outcome::Done;
    }
    struct One {
      const char* pattern;
      double measurement::Reading::*value;
    };
    static constexpr One kOnes[] = {{"FETCh:SNR", &measurement::Reading::snr_db},
                                    {"FETCh:BER", &measurement::Reading::ber},
                                    {"FETCh:OFFSet", &measurement::Reading::offset_mhz},
                                    {"FETCh:AGC1", &measurement::Reading::agc1},
                                    {"FETCh:AGC2", &measurement::Reading::agc2},
                                    {"FETCh:UNCorrectable", &measurement::Reading::uncor},
                                    {"FETCh:EFS", &measurement::Reading::efs}};
    for (const One& one : kOnes) {
      if (is(one.pattern, true)) {
        answer(c, number_text(current_reading().*one.value));
        return Outcome::Done;
      }
    }
    if (is("STATus:LOCK", true)) {
      const auto r = current_reading();
      answer(c, flag_text(r.car) + "," + flag_text(r.prf) + "," + flag_text(r.fsync));
      return Outcome::Done;
    }
    if (is("READ:SUMMary", true)) {
      const auto s = one_number(kTimeUnits, 1, 1e300, 0, 86400, "expected seconds", "0 to 86400 s");
      if (!s) return Outcome::Done;
      SummaryJob j;
      j.locked = current_reading().fsync == 1;
      j.start_us = platform::now_us();
      j.end_us = j.start_us + static_cast<uint64_t>(*s * 1e6 + 0.5);
      c.job = std::move(j);
      return Outcome::Done;
    }
    if (is("REGister", false)) {
      if (!params(2, 2)) return Outcome::Done;
      const auto addr = parse_integer(p.params[0]);
      const auto value = parse_integer(p.params[1]);
      if (!addr || !value) {
        push_error(c, kSyntaxError, "expected an address and a value");
        return Outcome::Done;
      }
      if (!register_writable(static_cast<int>(*addr)) || *value < 0 || *value > 255) {
        push_error(c, kDataOutOfRange, "a writable register 0x01..0x34 and a byte");
        return Outcome::Done;
      }
      if (auto g = gate(Kind::Setting)) return *g;
      return done_or(write_register(static_cast<int>(*addr), static_cast<int>(*value)));
    }
    if (is("REGister", true)) {
      if (!params(1, 1)) return Outcome::Done;
      const auto addr = parse_integer(p.params[0]);
      if (!addr) {
        push_error(c, kSyntaxError, "expected an address");
        return Outcome::Done;
      }
      if (*addr < 0 || *addr >= kRegisterCount) {
        push_error(c, kDataOutOfRange, "register 0x00..0x34");
        return Outcome::Done;
      }
      if (auto g = gate(Kind::Bus)) return *g;
      int v = 0;
      const std::string why = read_register(static_cast<int>(*addr), &v);
      if (!why.empty()) return done_or(why);
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02x", v);
      answer(c, hex);
      return Outcome::Done;
    }
    if (is("REGister:SHADow", true) || is("REGister:DUMP", true)) {
      unsigned char bytes[kRegisterCount + 8] = {};
      if (is("REGister:DUMP", true)) {
        if (auto g = gate(Kind::Bus)) return *g;
        const std::string why = read_all_registers(bytes);
        if (!why.empty()) return done_or(why);
      } else {
        copy_shadow(bytes);
      }
      std::string out;
      for (int i = 0; i < kRegisterCount; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        if (i) out += ',';
        out += hex;
      }
      answer(c, out);
      return Outcome::Done;
    }
    if (is("SWEep", true) || is("SCAN", true)) {
      std::string range;
      if (!p.params.empty()) {
        if (!params(3, 3)) return Outcome::Done;
        for (std::size_t i = 0; i < 3; ++i) {
          const auto v = parse_number(p.params[i], kFrequencyUnits, 1e6, 1e5);
          if (!v) {
            push_error(c, kSyntaxError, "expected start, stop and step in MHz");
            return Outcome::Done;
          }
          char part[32];
          std::snprintf(part, sizeof part, "%s%.6f", i ? ":" : "", *v / 1e6);
          range += part;
        }
      }
      if (auto g = gate(Kind::Setting)) return *g;
      std::string why;
      const auto csv = sweep_csv(range, is("SCAN", true), &why);
      if (!csv) {
        push_error(c, kDataOutOfRange, why);
        return Outcome::Done;
      }
      answer(c, block(*csv));
      return Outcome::Done;
    }
    if (is("CONFigure:SAVE", false) || is("CONFigure:LOAD", false)) {
      if (!params(1, 1)) return Outcome::Done;
      const auto name = parse_string(p.params[0]);
      if (!name) {
        push_error(c, kSyntaxError, "expected a quoted name");
        return Outcome::Done;
      }
      const auto file = setup_file_name(*name);
      if (!file) {
        push_error(c, kDataOutOfRange, "a name of 1 to 8 letters or digits");
        return Outcome::Done;
      }
      if (auto g = gate(Kind::Setting)) return *g;
      return done_or(is("CONFigure:SAVE", false) ? save_setup(*file) : load_setup(*file));
    }
    if (is("CONFigure:CATalog", true)) {
      answer(c, setup_catalogue());
      return Outcome::Done;
    }
    if (is("HCOPy:DATA", true)) {
      std::string why;
      const auto png = screen_png(&why);
      if (!png) return done_or(why);
      answer(c, block(*png));
      return Outcome::Done;
    }
    if (is("SIMulate", false)) {
      if (!params(1, 1)) return Outcome::Done;
      const auto what = parse_string(p.params[0]);
      if (!what) {
        push_error(c, kSyntaxError, "expected a quoted sim change");
        return Outcome::Done;
      }
      if (!options_.sim) {
        push_error(c, kSettingsConflict, "not on a real port");
        return Outcome::Done;
      }
      if (auto g = gate(Kind::Bus)) return *g;
      std::string why;
      if (!options_.sim(*what, &why)) push_error(c, kDataOutOfRange, why);
      return Outcome::Done;
    }
    push_error(c, kUndefinedHeader, p.header);
    return Outcome::Done;
  }

  ServerOptions options_;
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

measurement::Observer* pass_observer() { return the_server().get(); }

void stop_server() { the_server().reset(); }

}  // namespace instrument
