#include "metrics/server.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "metrics/page.h"

namespace metrics {

bool parse_endpoint(std::string_view text, Endpoint* out, std::string* error) {
  Endpoint e;
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':' || close == 1) {
      *error = "an IPv6 address is written [ADDRESS]:PORT";
      return false;
    }
    e.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    e.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (e.host.empty()) {
      *error = "no host before ':'";
      return false;
    }
    if (e.host.find(':') != std::string::npos) {
      *error = "an IPv6 address is written [ADDRESS]:PORT";
      return false;
    }
  }
  unsigned value = 0;
  const auto r = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size() || value > 65535) {
    *error = "port '" + std::string(port) + "' is not a number 0..65535";
    return false;
  }
  e.port = static_cast<uint16_t>(value);
  *out = e;
  return true;
}

struct Server::Impl {
  MHD_Daemon* daemon = nullptr;
  PageFn page;
  std::string host;
  uint16_t port = 0;
  bool v6 = false;

  static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char* /*version*/, const char* /*upload*/, size_t* /*upload_size*/,
                           void** /*per_request*/) {
    auto* self = static_cast<Impl*>(cls);
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    unsigned status = MHD_HTTP_OK;
    std::string body;
    const char* type = kContentType;
    if (std::strcmp(url, "/metrics") != 0) {
      status = MHD_HTTP_NOT_FOUND;
      body = "Not found: the page is /metrics\n";
      type = "text/plain; charset=utf-8";
    } else if (!get && !head) {
      status = MHD_HTTP_METHOD_NOT_ALLOWED;
      body = "Method not allowed: GET or HEAD\n";
      type = "text/plain; charset=utf-8";
    } else {
      body = self->page();
    }
    // Answered on the first call: a request body, if any, is never read.
    MHD_Response* response = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
  }
};

namespace {

// A listening socket of our own, so a refused address says why.
int listen_on(const Endpoint& where, bool* v6, uint16_t* bound, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(where.port);
  if (const int rc = getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    *error = "cannot find the address " + where.host + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  int why = 0;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = errno;
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      *v6 = a->ai_family == AF_INET6;
      break;
    }
    why = errno;
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot listen on " + where.host + ":" + port + ": " + std::strerror(why);
    return -1;
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  return fd;
}

}  // namespace

Server::Server() : impl_(std::make_unique<Impl>()) {}
Server::~Server() { stop(); }

bool Server::start(const Endpoint& where, PageFn page, std::string* error) {
  stop();
  bool v6 = false;
  uint16_t bound = 0;
  const int fd = listen_on(where, &v6, &bound, error);
  if (fd < 0) return false;
  impl_->page = std::move(page);
  const unsigned flags = MHD_USE_EPOLL | (v6 ? MHD_USE_IPv6 : 0);
  impl_->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::answer, impl_.get(),
                                   MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd),
                                   MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
                                   MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
                                   MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestBytes,
                                   MHD_OPTION_END);
  if (!impl_->daemon) {
    ::close(fd);
    *error = "cannot start the HTTP server on " + where.host + ":" + std::to_string(bound);
    return false;
  }
  impl_->host = where.host;
  impl_->port = bound;
  impl_->v6 = v6;
  return true;
}

void Server::stop() {
  if (!impl_ || !impl_->daemon) return;
  MHD_stop_daemon(impl_->daemon);  // closes the listening socket too
  impl_->daemon = nullptr;
}

bool Server::running() const { return impl_->daemon != nullptr; }

int Server::fd() const {
  if (!impl_->daemon) return -1;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_EPOLL_FD);
  return info ? info->epoll_fd : -1;
}

int Server::timeout_ms() const {
  if (!impl_->daemon) return -1;
  MHD_UNSIGNED_LONG_LONG ms = 0;
  if (MHD_get_timeout(impl_->daemon, &ms) != MHD_YES) return -1;
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

void Server::run() {
  if (impl_->daemon) MHD_run(impl_->daemon);
}

uint16_t Server::port() const { return impl_->port; }

std::string Server::url() const {
  const std::string host = impl_->v6 ? "[" + impl_->host + "]" : impl_->host;
  return "http://" + host + ":" + std::to_string(impl_->port) + "/metrics";
}

}  // namespace metrics
