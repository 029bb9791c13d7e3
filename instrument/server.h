// The bench as a network instrument: SCPI over a raw TCP socket (--serve),
// served from the tool's own waits (platform/runtime/service_loop.h).
//
// Each client has its own error queue (16 entries) and its commands run in
// the order sent. Queries that only read what the tool holds answer at once;
// whatever touches the bus waits for the next moment at rest, and settings
// act only while the main menu stands at its top column (-221 otherwise).
// Limits, so that no client can stall the monitor: lines of at most 4096
// bytes, 8 clients, 1 MiB of unread answers, 10 minutes idle.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "instrument/commands.h"
#include "measurement/recorder.h"
#include "platform/runtime/listen.h"

namespace instrument {

struct ServerOptions {
  platform::ListenAddress address;
  std::string port_name;  // "sim", "/dev/parport0", "gpio:..." (for *IDN?)
  std::string version;
  // The simulated module's changes (a key script's sim line); empty on a real port.
  std::function<bool(const std::string& what, std::string* why)> sim;
  std::function<double()> sim_esn0;  // the simulated carrier's Es/N0 now
  std::function<double()> sim_level;  // and its level in dBm
};

inline constexpr std::size_t kMaxLine = 4096;
inline constexpr std::size_t kMaxClients = 8;
inline constexpr std::size_t kMaxUnread = 1 << 20;
inline constexpr uint64_t kIdleUs = 600ull * 1000 * 1000;
inline constexpr std::size_t kQueueDepth = kErrorQueueDepth;

// What the clients' bus work may take of the time, all of them together, so
// that the monitoring passes keep at least 90% of their rate under any flood
// (a pass loses more than the time put between passes: 4% keeps the margin).
inline constexpr double kBusShare = 0.04;
// The share a server takes: kBusShare, unless the test setting
// DMT_TEST_SCPI_BUS_SHARE (a fraction, above 0 and at most 1) gives another,
// so that suites whose subject is not the share do not sit through its
// paying back in real time. Never for a real bench.
double clients_bus_share();

// Binds the address and registers the service (one server per run); false
// with the reason when it cannot. The bound address is printed on stderr
// ("dmt31k: SCPI on 127.0.0.1:5025"), so a port 0 run tells which port it got.
bool start_server(const ServerOptions& options, std::string* error);

// Serves a socket already connected (one end of a socketpair: the fuzzer
// drives the commands in-process so) as a client the server accepted; false,
// and the socket closed, when no server runs or every place is taken.
bool adopt_client(int fd);

// Closes every connection and the listening socket.
void stop_server();

}  // namespace instrument
