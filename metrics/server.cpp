#include "metrics/server.h"

#include <sys/socket.h>

#include <cstring>

#include "metrics/http_library.h"
#include "metrics/page.h"
#include "platform/runtime/listen.h"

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

}  // namespace

struct Server::Impl {
  const HttpLibrary* mhd = nullptr;  // set by start()
  MHD_Daemon* daemon = nullptr;
  PageFn page;
  std::string host;
  uint16_t port = 0;

  static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char* /*version*/, const char* /*upload*/, size_t* upload_size,
                           void** per_request) {
    auto* self = static_cast<Impl*>(cls);
    const HttpLibrary& mhd = *self->mhd;
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    // GET and HEAD are answered on the second call, once the request is
    // whole: a response queued earlier makes the library close the
    // connection, and a scraper that keeps its connection would pay for a
    // new one every time. A body sent with them is read and dropped.
    if (get || head) {
      static int seen;
      if (*per_request == nullptr) {
        *per_request = &seen;
        return MHD_YES;
      }
      if (*upload_size != 0) {
        *upload_size = 0;
        return MHD_YES;
      }
    }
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
    // Another method is refused on the first call: its body is never read.
    MHD_Response* response = mhd.create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    mhd.add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) mhd.add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = mhd.queue_response(connection, status, response);
    mhd.destroy_response(response);
    return queued;
  }
};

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
  impl_->page = std::move(page);
  const unsigned flags = MHD_USE_EPOLL | (v6 ? MHD_USE_IPv6 : 0);
  impl_->daemon = impl_->mhd->start_daemon(flags, 0, nullptr, nullptr, &Impl::answer, impl_.get(),
                                           MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd),
                                           MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
                                           MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
                                           MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestBytes,
                                           MHD_OPTION_UNESCAPE_CALLBACK, &unescape, nullptr,
                                           MHD_OPTION_END);
  if (!impl_->daemon) {
    ::close(fd);
    *error = "cannot start the HTTP server on " + platform::address_text(where.host, bound);
    return false;
  }
  impl_->host = where.host;
  impl_->port = bound;
  return true;
}

void Server::stop() {
  if (!impl_ || !impl_->daemon) return;
  impl_->mhd->stop_daemon(impl_->daemon);  // closes the listening socket too
  impl_->daemon = nullptr;
}

bool Server::running() const { return impl_->daemon != nullptr; }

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

std::string Server::url() const { return "http://" + platform::address_text(impl_->host, impl_->port) + "/metrics"; }

}  // namespace metrics
