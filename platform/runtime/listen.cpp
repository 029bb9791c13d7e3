/*
 * Turns address text into a listening TCP socket in two steps: parse_listen_address checks the
 * text and fills a ListenAddress, and listen_tcp binds it. listen_tcp does not check the host
 * again, so a caller that builds the address itself must supply a numeric one. A colon in the host
 * is what marks it as IPv6, both for the socket family and for the brackets in address_text.
 */
#include "platform/runtime/listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool parse_listen_address(std::string_view text, uint16_t default_port, ListenAddress* out, std::string* why) {
  // Filled locally and copied out only on success, so *out keeps its value when the text is
  // rejected.
  ListenAddress a;
  a.port = default_port;
  if (text.empty()) {
    *out = a;
    return true;
  }
  std::string_view port_text = text;
  if (text.front() == '[') {  // [v6]:PORT
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *why = "expected [HOST:]PORT, an IPv6 host in brackets";
      return false;
    }
    // For [::1]:5025 close is 4, so the host is ::1 and the port text starts at index 6.
    a.host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, a.host.c_str(), &v6) != 1) {
      *why = "expected a numeric IPv6 address in brackets";
      return false;
    }
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    // A bare ::1 splits at its last colon into host ":" and port 1, and inet_pton refuses that
    // host. The empty host of :5025 is refused too.
    a.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    in_addr v4{};
    if (inet_pton(AF_INET, a.host.c_str(), &v4) != 1) {
      *why = "expected [HOST:]PORT with HOST a numeric address (e.g. 127.0.0.1, [::1])";
      return false;
    }
  }
  // Digits only, because stoul would accept a sign or leading spaces; at most five of them, so it
  // cannot overflow and 99999 still reaches the range check below.
  if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string_view::npos) {
    *why = "expected a port number from 0 to 65535";
    return false;
  }
  const unsigned long port = std::stoul(std::string(port_text));
  if (port > 65535) {
    *why = "expected a port number from 0 to 65535";
    return false;
  }
  a.port = static_cast<uint16_t>(port);
  *out = a;
  return true;
}

std::string address_text(const std::string& host, uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

int listen_tcp(const ListenAddress& a, uint16_t* bound, std::string* error) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  const bool v6 = a.host.find(':') != std::string::npos;
  if (v6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(a.port);
    inet_pton(AF_INET6, a.host.c_str(), &s6->sin6_addr);
    len = sizeof *s6;
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(a.port);
    inet_pton(AF_INET, a.host.c_str(), &s4->sin_addr);
    len = sizeof *s4;
  }
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot open a socket (") + std::strerror(errno) + ")";
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, 16) != 0) {
    *error = "cannot listen on " + address_text(a.host, a.port) + " (" + std::strerror(errno) + ")";
    close(fd);
    return -1;
  }
  sockaddr_storage got{};
  socklen_t got_len = sizeof got;
  // With port 0 the system chose the port at bind, so it has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&got), &got_len);
  *bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
  return fd;
}

}  // namespace platform
