// A TCP listening socket for the tool's network services: the address syntax
// of their options ([HOST:]PORT, HOST a numeric IPv4 address or an IPv6
// address in brackets; loopback when no host is given) and the bind.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct ListenAddress {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: the system picks a free port
};

// Empty text: the default port on loopback. False with a reason on bad text.
bool parse_listen_address(std::string_view text, uint16_t default_port, ListenAddress* out, std::string* why);

// A non-blocking, close-on-exec listening socket; -1 with a message when the
// address cannot be bound. *bound gets the port actually bound.
int listen_tcp(const ListenAddress& address, uint16_t* bound, std::string* error);

// "127.0.0.1:5025", "[::1]:5025".
std::string address_text(const std::string& host, uint16_t port);

}  // namespace platform
