#include "metrics/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "metrics/http_library.h"
#include "metrics/page.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/listen.h"
#include "platform/runtime/service_loop.h"

namespace metrics {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The library's decoding of %XX, except that %00 stays as it is: the path
// is a C string, and a NUL decoded into it would end it early
// ("/metrics%00.html" would read as "/metrics").
size_t unescape(void* /*cls*/, MHD_Connection* /*connection*/, char* text) {
  char* out = text;
  for (const char* in = text; *in; ++in) {
    const int hi = in[0] == '%' ? hex_digit(in[1]) : -1;
    const int lo = hi >= 0 ? hex_digit(in[2]) : -1;
    if (lo >= 0 && (hi | lo) != 0) {
      *out++ = static_cast<char>(hi * 16 + lo);
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - text);
}

struct Route {
  std::string methods;  // "GET, HEAD"
  Server::Handler handler;
  bool takes(std::string_view method) const {
    std::string_view rest = methods;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view one = rest.substr(0, comma);
      while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
      if (one == method) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return false;
  }
};

// What is kept between the calls of one request.
struct Pending {
  std::string body;
  bool too_big = false;
};

}  // namespace

struct Server::Impl {
  const HttpLibrary* mhd = nullptr;  // set by start()
  MHD_Daemon* daemon = nullptr;
  std::map<std::string, Route, std::less<>> routes;
  std::string host;
  uint16_t port = 0;

  static void completed(void*, MHD_Connection*, void** per_request, MHD_RequestTerminationCode) {
    delete static_cast<Pending*>(*per_request);
    *per_request = nullptr;
  }

  static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char* /*version*/, const char* upload, size_t* upload_size, void** per_request) {
    auto* self = static_cast<Impl*>(cls);
    const std::string_view m = method;
    const bool get = m == MHD_HTTP_METHOD_GET || m == MHD_HTTP_METHOD_HEAD;
    const auto found = self->routes.find(std::string_view(url));
    const Route* route = found == self->routes.end() ? nullptr : &found->second;
    auto* pending = static_cast<Pending*>(*per_request);
    if (!pending) {
      // A request that can be refused at once is refused before its body
      // is read. GET and HEAD are answered once the request is whole: a
      // response queued earlier makes the library close the connection, and
      // a scraper that keeps its connection would pay for a new one every
      // time.
      if (!get && !route) return self->reply(connection, {404, "Not found\n"});
      if (route && !route->takes(m)) {
        Reply r{405, "Method not allowed: " + route->methods + "\n"};
        r.headers["Allow"] = route->methods;
        return self->reply(connection, r);
      }
      *per_request = new Pending;
      return MHD_YES;
    }
    if (*upload_size != 0) {
      if (pending->body.size() + *upload_size > kBodyBytes)
        pending->too_big = true;
      else if (!get)
        pending->body.append(upload, *upload_size);  // a body with GET is read and dropped
      *upload_size = 0;
      return MHD_YES;
    }
    if (pending->too_big) return self->reply(connection, {413, "Request body too large\n"});
    if (!route) return self->reply(connection, {404, "Not found\n"});
    Request request;
    request.connection = connection;
    request.method = m;
    request.path = url;
    request.body = pending->body;
    return static_cast<MHD_Result>(route->handler(request));
  }

  MHD_Result reply(MHD_Connection* connection, const Reply& r) const {
    MHD_Response* response = mhd->create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()),
                                                              MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    mhd->add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.type.c_str());
    for (const auto& [name, value] : r.headers) mhd->add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = mhd->queue_response(connection, r.status, response);
    mhd->destroy_response(response);
    return queued;
  }
};

std::string Request::header(const char* name) const {
  const HttpLibrary* mhd = http_library(nullptr);
  if (!mhd || !connection) return {};
  const char* v = mhd->lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return v ? v : "";
}

Server::Server() : impl_(std::make_unique<Impl>()) {}
Server::~Server() { stop(); }

bool Server::start(const platform::ListenAddress& where, PageFn page, std::string* error) {
  stop();
  std::string missing;
  impl_->mhd = http_library(&missing);
  if (!impl_->mhd) {
    *error = "cannot start the HTTP server: " + missing;
    return false;
  }
  uint16_t bound = 0;
  const int fd = platform::listen_tcp(where, &bound, error);
  if (fd < 0) return false;
  // A scrape must not wait behind a burst of connections in a short queue
  // (a second listen() only sets the backlog).
  ::listen(fd, SOMAXCONN);
  const bool v6 = where.host.find(':') != std::string::npos;
  // Streams wait suspended while they have nothing to send.
  const unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (v6 ? MHD_USE_IPv6 : 0);
  impl_->daemon = impl_->mhd->start_daemon(flags, 0, nullptr, nullptr, &Impl::answer, impl_.get(),
                                           MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd),
                                           MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
                                           MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
                                           MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestBytes,
                                           MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, nullptr,
                                           MHD_OPTION_UNESCAPE_CALLBACK, &unescape, nullptr,
                                           MHD_OPTION_END);
  if (!impl_->daemon) {
    ::close(fd);
    *error = "cannot start the HTTP server on " + platform::address_text(where.host, bound);
    return false;
  }
  impl_->host = where.host;
  impl_->port = bound;
  if (page) {
    route("/metrics", "GET, HEAD", [this, page = std::move(page)](const Request& r) {
      // A scraper that asks for OpenMetrics gets it; any other the text format.
      const Exposition how = exposition_for(r.header(MHD_HTTP_HEADER_ACCEPT).c_str());
      Reply reply{200, page(how), how == Exposition::OpenMetrics ? kOpenMetricsType : kContentType};
      return send(r, reply);
    });
  }
  return true;
}

void Server::stop() {
  if (!impl_ || !impl_->daemon) return;
  impl_->mhd->stop_daemon(impl_->daemon);  // closes the listening socket too
  impl_->daemon = nullptr;
}

bool Server::running() const { return impl_->daemon != nullptr; }

void Server::route(const std::string& path, const std::string& methods, Handler handler) {
  impl_->routes[path] = Route{methods, std::move(handler)};
}

void Server::unroute(const std::string& path) {
  if (auto it = impl_->routes.find(path); it != impl_->routes.end()) impl_->routes.erase(it);
}

int Server::send(const Request& request, const Reply& reply) const { return impl_->reply(request.connection, reply); }

const HttpLibrary& Server::library() const { return *impl_->mhd; }

int Server::fd() const {
  if (!impl_->daemon) return -1;
  const MHD_DaemonInfo* info = impl_->mhd->get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_EPOLL_FD);
  return info ? info->epoll_fd : -1;
}

int Server::timeout_ms() const {
  if (!impl_->daemon) return -1;
  MHD_UNSIGNED_LONG_LONG ms = 0;
  if (impl_->mhd->get_timeout(impl_->daemon, &ms) != MHD_YES) return -1;
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

void Server::run() {
  if (impl_->daemon) impl_->mhd->run(impl_->daemon);
}

uint16_t Server::port() const { return impl_->port; }
const std::string& Server::host() const { return impl_->host; }

std::string Server::base_url() const { return "http://" + platform::address_text(impl_->host, impl_->port); }
std::string Server::url() const { return base_url() + "/metrics"; }

// ---- The servers of the run ----

namespace {

// A server's turn in the tool's wait loop: its one descriptor, and a turn
// by the time libmicrohttpd wants one (idle connections to close).
class ServerService : public platform::Service {
 public:
  explicit ServerService(Server& server) : server_(server) {}
  void watch(std::vector<pollfd>& fds) override { fds.push_back({server_.fd(), POLLIN, 0}); }
  uint64_t next_due_us() const override {
    const int ms = server_.timeout_ms();
    return ms < 0 ? UINT64_MAX : platform::now_us() + static_cast<uint64_t>(ms) * 1000;
  }
  void serve(const pollfd*, std::size_t) override { server_.run(); }

 private:
  Server& server_;
};

struct Shared {
  platform::ListenAddress where;
  Server server;
  ServerService service{server};
  int users = 0;
};

std::vector<std::unique_ptr<Shared>>& shared_servers() {
  static std::vector<std::unique_ptr<Shared>> s;
  return s;
}

}  // namespace

Server* acquire_server(const platform::ListenAddress& where, std::string* error) {
  auto& all = shared_servers();
  if (where.port != 0) {
    for (auto& s : all) {
      if (s->where.host == where.host && s->where.port == where.port) {
        ++s->users;
        return &s->server;
      }
    }
  }
  auto s = std::make_unique<Shared>();
  s->where = where;
  if (!s->server.start(where, error)) return nullptr;
  s->users = 1;
  platform::add_service(&s->service);
  all.push_back(std::move(s));
  return &all.back()->server;
}

void release_server(Server* server) {
  auto& all = shared_servers();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (&(*it)->server != server) continue;
    if (--(*it)->users > 0) return;
    platform::remove_service(&(*it)->service);
    all.erase(it);
    return;
  }
}

}  // namespace metrics
