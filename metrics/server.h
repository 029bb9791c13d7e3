// The tool's HTTP server: libmicrohttpd in external polling mode, driven
// from the tool's own wait loop (no thread of its own). It answers a table
// of exact paths (never a prefix: "/metrics/x" is not "/metrics"); another
// path is 404, a method a path does not take 405, a body over kBodyBytes
// 413. The metrics page is one route (/metrics, GET and HEAD); the front
// panel adds its own on the same server when both are on one address.
// The library is loaded by the first start(), which fails with the
// dynamic loader's reason when it is missing.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "metrics/page.h"
#include "platform/runtime/listen.h"

struct MHD_Connection;

namespace metrics {

struct HttpLibrary;

// --metrics without an address: loopback on the port Prometheus exporters
// of this kind are found on.
inline constexpr uint16_t kDefaultPort = 9111;

// One whole request, as a route sees it.
struct Request {
  MHD_Connection* connection = nullptr;
  std::string_view method;  // "GET", "POST", ...
  std::string_view path;    // without the query
  std::string_view body;    // at most Server::kBodyBytes
  // A request header, "" when absent.
  std::string header(const char* name) const;
};

// What a route answers with a plain buffer.
struct Reply {
  Reply(unsigned s = 200, std::string b = {}, std::string t = "text/plain; charset=utf-8")
      : status(s), body(std::move(b)), type(std::move(t)) {}
  unsigned status = 200;
  std::string body;
  std::string type = "text/plain; charset=utf-8";
  std::map<std::string, std::string> headers;  // added to the response
};

class Server {
 public:
  // The page in the exposition the request asks for.
  using PageFn = std::function<std::string(Exposition)>;
  // A route queues its own response (a stream, a file) and returns the
  // library's result, or answers with a Reply through send().
  using Handler = std::function<int(const Request&)>;

  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; false with a reason (address in use, not an address
  // of this machine). Port 0 takes a free one. With a page, /metrics
  // answers it.
  bool start(const platform::ListenAddress& where, PageFn page, std::string* error);
  bool start(const platform::ListenAddress& where, std::string* error) { return start(where, nullptr, error); }
  void stop();
  bool running() const;

  // Adds (or replaces) the route of an exact path, for the methods listed
  // ("GET, HEAD", "POST"): another method on it is 405 with that Allow.
  void route(const std::string& path, const std::string& methods, Handler handler);
  void unroute(const std::string& path);
  // Queues a buffered reply; the result for a Handler to return.
  int send(const Request& request, const Reply& reply) const;
  const HttpLibrary& library() const;

  // What the loop waits on: one descriptor readable when there is work, and
  // the longest wait in milliseconds before run() is due anyway (-1: none).
  int fd() const;
  int timeout_ms() const;
  // Handles whatever is ready; never blocks.
  void run();

  uint16_t port() const;      // the bound port (the free one, with port 0)
  const std::string& host() const;  // the address it was told to bind
  std::string base_url() const;     // http://HOST:PORT
  std::string url() const;    // http://HOST:PORT/metrics

  // Limits, so that no client holds the monitor up or the page away from
  // the others.
  static constexpr unsigned kMaxConnections = 256;
  static constexpr unsigned kIdleSeconds = 10;
  static constexpr std::size_t kRequestBytes = 32 * 1024;  // request line and headers
  static constexpr std::size_t kBodyBytes = 4096;          // a request's body

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The servers of this run, one per address: --metrics and --web on the same
// address share one. The first use of an address starts its server and
// gives it its turn in the wait loop; the last release stops it. Port 0 is
// never shared (each asks for a free port of its own).
Server* acquire_server(const platform::ListenAddress& where, std::string* error);
void release_server(Server* server);

}  // namespace metrics
