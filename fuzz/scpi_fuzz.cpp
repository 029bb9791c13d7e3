// Any byte string as what one client sends the instrument port, carried out
// in-process against the simulated module: the line reader, the parser and
// every command must answer or refuse it without touching memory they do not
// own, in bounded time, and the server must then serve the next client.
//
// The client is one end of a socketpair handed to the server; its input is
// sent, its sending side shut (as `nc -N` does), and service turns at rest
// are taken until the server has answered everything and closed it, the
// virtual clock moving on between turns so that READ:SUMM? ends. An input
// still at work after a bounded number of turns is a client that leaves.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/options.h"
#include "app/sim_setup.h"
#include "control/startup.h"
#include "fuzz/harness.h"
#include "globals/settings.h"
#include "instrument/actions.h"
#include "instrument/server.h"
#include "platform/runtime/clock.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/ports/port.h"
#include "platform/runtime/service_loop.h"
#include "platform/screen/stderr_quiet.h"
#include "sim/module.h"
#include "stv0299/bulk.h"
#include "ui/panel.h"

namespace {

sim::Module* g_module = nullptr;
constexpr int kMaxTurns = 4000;
constexpr uint64_t kTurnStepUs = 50000;  // the virtual clock between turns: READ:SUMM? 200 ends in 4000

bool start_server() {
  instrument::ServerOptions so;
  so.address.host = "127.0.0.1";
  so.address.port = 0;
  so.port_name = "sim";
  so.version = "fuzz";
  so.sim = [](const std::string& what, std::string* why) { return g_module->command(what, why); };
  std::string error;
  return platform::with_stderr_quiet([&] { return instrument::start_server(so, &error); });
}

// What the server sent; false once it has closed its end.
bool drain(int fd, std::string* answers) {
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      answers->append(buf, static_cast<std::size_t>(n));
      if (answers->size() > (8u << 20)) std::abort();  // the 1 MiB unread limit must have closed it
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
}

void turn() {
  const platform::RestScope rest;
  platform::service_turn(0);
  platform::advance_to(platform::now_us() + kTurnStepUs);
}

void remove_setups() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(".", ec)) std::filesystem::remove_all(e.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::enter_scratch_dir(argc, argv);
  fuzz::reset_tool_state();
  app::Options o;
  std::string error;
  auto module = app::build_sim(o, &error);
  if (!module) std::abort();
  g_module = module.get();
  platform::set_port_backend(std::move(module));
  initgraph(nullptr, nullptr, nullptr);
  builtin_start_settings();
  default_set();
  wr_all();
  if (!tune_start_up_frequency()) std::abort();
  // The start-up is over and the main menu stands at its top column: settings act.
  StartUpProgress& progress = start_up_progress_for_update();
  progress.identity_read = progress.tuned = progress.main_menu = true;
  static SelectionLevel main_menu;
  if (!instrument::started_up() || !instrument::front_panel_free()) std::abort();
  platform::hook_waits();  // a command's waits take turns, as in a run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (!start_server()) std::abort();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  if (!instrument::adopt_client(pair[0])) std::abort();
  const int fd = pair[1];
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  std::string answers;
  std::size_t sent = 0;
  bool open = true;
  int turns = 0;
  for (; open && turns < kMaxTurns; ++turns) {
    while (sent < size) {
      const ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (sent == size) shutdown(fd, SHUT_WR);
    turn();
    open = drain(fd, &answers);
  }
  close(fd);  // gone, whatever it still waits for
  turn();

  // The next client is served at once.
  int next[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, next) != 0) std::abort();
  if (!instrument::adopt_client(next[0])) std::abort();
  if (send(next[1], "*OPC?\n", 6, MSG_NOSIGNAL) != 6) std::abort();
  std::string reply;
  for (int i = 0; i < 100 && reply.find('\n') == std::string::npos; ++i) {
    turn();
    drain(next[1], &reply);
  }
  if (reply != "1\n") std::abort();
  close(next[1]);
  instrument::stop_server();
  remove_setups();
  return 0;
}
