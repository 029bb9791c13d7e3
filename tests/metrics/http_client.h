// A raw HTTP client for the tests: the bytes go out as given, so a test can
// send what no well-behaved client would.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// A connected socket to 127.0.0.1:port with a receive timeout, or -1.
inline int connect_loopback(uint16_t port, int timeout_s = 10) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{timeout_s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Everything the server sends until it closes (or the timeout).
inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// One request on its own connection; the whole answer, "" when none came.
inline std::string http_exchange(uint16_t port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "";
  send_all(fd, request);
  std::string answer = read_all(fd);
  ::close(fd);
  return answer;
}

inline std::string http_request(uint16_t port, const std::string& method, const std::string& path) {
  return http_exchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

inline int http_status(const std::string& answer) {
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 && answer.compare(0, 9, "HTTP/1.0 ") != 0) return -1;
  return std::stoi(answer.substr(9, 3));
}

inline std::string http_body(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// A scraper that keeps its connection, as Prometheus does: a request, then
// the answer read to its Content-Length.
class KeptConnection {
 public:
  explicit KeptConnection(uint16_t port) : fd_(connect_loopback(port)) {}
  ~KeptConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // The whole answer, "" when the connection failed or was closed.
  std::string get(const std::string& path = "/metrics") {
    if (!send_all(fd_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return "";
    std::string got;
    char buf[8192];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || got.size() < want) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "";
      got.append(buf, static_cast<std::size_t>(n));
      const auto end = got.find("\r\n\r\n");
      const auto length = got.find("Content-Length: ");
      if (want == std::string::npos && end != std::string::npos && length != std::string::npos && length < end)
        want = end + 4 + std::stoul(got.substr(length + 16));
    }
    return got;
  }
  bool scrape() { return http_status(get()) == 200; }

 private:
  int fd_;
};
