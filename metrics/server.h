// The HTTP side of the metrics page: libmicrohttpd in external polling mode,
// driven from the tool's own wait loop (no thread of its own). GET and HEAD
// of /metrics answer the page; another path is 404, another method 405.
// The library is loaded by the first start(), which fails with the
// dynamic loader's reason when it is missing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/listen.h"

namespace metrics {

// --metrics without an address: loopback on the port Prometheus exporters
// of this kind are found on.
inline constexpr uint16_t kDefaultPort = 9111;

class Server {
 public:
  using PageFn = std::function<std::string()>;

  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; false with a reason (address in use, not an address
  // of this machine). Port 0 takes a free one.
  bool start(const platform::ListenAddress& where, PageFn page, std::string* error);
  void stop();
  bool running() const;

  // What the loop waits on: one descriptor readable when there is work, and
  // the longest wait in milliseconds before run() is due anyway (-1: none).
  int fd() const;
  int timeout_ms() const;
  // Handles whatever is ready; never blocks.
  void run();

  uint16_t port() const;      // the bound port (the free one, with port 0)
  std::string url() const;    // http://HOST:PORT/metrics

  // Limits, so that no client holds the monitor up or the page away from
  // the others.
  static constexpr unsigned kMaxConnections = 256;
  static constexpr unsigned kIdleSeconds = 10;
  static constexpr std::size_t kRequestBytes = 32 * 1024;  // request line and headers

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace metrics
