// The HTTP server of the page, driven as the tool drives it: one descriptor
// and a timeout from the server, a poll, then run(). The clients run on
// their own threads; the server is only ever run here.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "metrics/page.h"
#include "metrics/server.h"

namespace {

// Serves until `client` returns; the server's share is poll + run only.
class Pumped {
 public:
  Pumped() {
    std::string error;
    started_ = server_.start({"127.0.0.1", 0}, [this](metrics::Exposition how) {
      ++pages_;
      return std::string(how == metrics::Exposition::OpenMetrics ? "dmt31k_up 1\n# EOF\n" : "dmt31k_up 1\n");
    }, &error);
    EXPECT_TRUE(started_) << error;
  }

  void serve_while(const std::function<void()>& client) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      client();
      done = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < give_up) turn();
    t.join();
  }

  // One turn of the loop with at most 10 ms of waiting.
  void turn() {
    pollfd p{server_.fd(), POLLIN, 0};
    const int t = server_.timeout_ms();
    ::poll(&p, 1, t < 0 ? 10 : std::min(t, 10));
    server_.run();
    ++turns_;
  }

  metrics::Server& server() { return server_; }
  int pages() const { return pages_; }
  long turns() const { return turns_; }
  bool started() const { return started_; }

 private:
  metrics::Server server_;
  bool started_ = false;
  int pages_ = 0;
  std::atomic<long> turns_{0};  // read by the client's thread
};

TEST(MetricsServer, AnswersThePageAndRefusesTheRest) {
  Pumped s;
  ASSERT_TRUE(s.started());
  ASSERT_NE(s.server().port(), 0);
  EXPECT_EQ(s.server().url(), "http://127.0.0.1:" + std::to_string(s.server().port()) + "/metrics");
  const uint16_t port = s.server().port();
  std::string get, head, other, post, del, query, get_body, head_body, open_metrics;
  std::vector<std::string> kept;
  s.serve_while([&] {
    KeptConnection c(port);
    for (int i = 0; i < 3; ++i) kept.push_back(c.get());
    get = http_request(port, "GET", "/metrics");
    head = http_request(port, "HEAD", "/metrics");
    other = http_request(port, "GET", "/");
    query = http_request(port, "GET", "/metrics?name[]=x");
    post = http_exchange(port, "POST /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello");
    del = http_request(port, "DELETE", "/metrics");
    // A body with a GET or a HEAD is read and dropped, and the page answered.
    get_body = http_exchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello");
    head_body = http_exchange(port, "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc");
    // As Prometheus asks: OpenMetrics first, the text format as the fallback.
    open_metrics = http_exchange(port,
                                 "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAccept: "
                                 "application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5\r\n\r\n");
  });
  EXPECT_NE(open_metrics.find("Content-Type: application/openmetrics-text; version=1.0.0; charset=utf-8\r\n"),
            std::string::npos)
      << open_metrics;
  EXPECT_EQ(http_body(open_metrics), "dmt31k_up 1\n# EOF\n");
  EXPECT_EQ(http_status(get), 200) << get;
  EXPECT_NE(get.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos) << get;
  EXPECT_EQ(http_body(get), "dmt31k_up 1\n");
  EXPECT_EQ(http_status(head), 200) << head;
  EXPECT_EQ(http_body(head), "");
  EXPECT_EQ(http_status(query), 200) << query;  // Prometheus may add parameters
  EXPECT_EQ(http_status(get_body), 200) << get_body;
  EXPECT_EQ(http_body(get_body), "dmt31k_up 1\n");
  EXPECT_EQ(http_status(head_body), 200) << head_body;
  EXPECT_EQ(http_status(other), 404) << other;
  for (const auto* refused : {&post, &del}) {
    EXPECT_EQ(http_status(*refused), 405) << *refused;
    EXPECT_NE(refused->find("Allow: GET, HEAD\r\n"), std::string::npos) << *refused;
  }
  for (const auto& k : kept) {
    EXPECT_EQ(http_status(k), 200) << k;  // one connection for every scrape
    EXPECT_EQ(k.find("Connection: close"), std::string::npos) << k;
  }
  EXPECT_EQ(s.pages(), 9);  // the refused requests never made the page
}

// The path is compared whole, after decoding: an escaped NUL or a suffix
// does not end it early, and an escaped letter still names the page.
TEST(MetricsServer, OnlyThePathMetricsItselfIsThePage) {
  Pumped s;
  ASSERT_TRUE(s.started());
  const uint16_t port = s.server().port();
  const std::vector<std::pair<std::string, int>> cases = {
      {"/metrics%00.html", 404}, {"/metrics%00", 404}, {"/metrics/", 404}, {"/metrics.html", 404},
      {"/%00/metrics", 404},     {"/Metrics", 404},    {"/metric%73", 200}, {"/metrics%0", 404}};
  std::vector<std::string> answers;
  s.serve_while([&] {
    for (const auto& [path, status] : cases) answers.push_back(http_request(port, "GET", path));
  });
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(http_status(answers[i]), cases[i].second) << cases[i].first << "\n" << answers[i];
}

TEST(MetricsServer, AnAddressInUseIsRefusedWithItsReason) {
  Pumped first;
  ASSERT_TRUE(first.started());
  metrics::Server second;
  std::string error;
  EXPECT_FALSE(second.start({"127.0.0.1", first.server().port()}, [](metrics::Exposition) { return std::string(); }, &error));
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(first.server().port())), std::string::npos) << error;
  EXPECT_FALSE(second.running());
  // Not an address of this machine (TEST-NET-1).
  EXPECT_FALSE(second.start({"192.0.2.1", 0}, [](metrics::Exposition) { return std::string(); }, &error));
  EXPECT_NE(error.find("192.0.2.1"), std::string::npos) << error;
}

// Bad clients get an error or are closed; a good one is still served, and
// the loop keeps turning while they try.
TEST(MetricsServer, BadClientsLeaveThePageServed) {
  Pumped s;
  ASSERT_TRUE(s.started());
  const uint16_t port = s.server().port();
  std::string huge, malformed, binary, after_all;
  s.serve_while([&] {
    huge = http_exchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n");
    malformed = http_exchange(port, "GARBAGE\r\n\r\n");
    binary = http_exchange(port, std::string("\x16\x03\x01\x00\xff\x00\x00\r\n\r\n", 11));
    after_all = http_request(port, "GET", "/metrics");
  });
  const int big = http_status(huge);
  EXPECT_TRUE(huge.empty() || big == 431 || big == 413 || big == 400) << huge.substr(0, 200);
  // Refused with 400 or closed unanswered: never served, never kept open.
  for (const auto* bad : {&malformed, &binary})
    EXPECT_TRUE(bad->empty() || http_status(*bad) == 400) << *bad;
  EXPECT_EQ(http_status(after_all), 200) << after_all;
  EXPECT_EQ(s.pages(), 1);
}

TEST(MetricsServer, HundredConnectionsAtOnce) {
  Pumped s;
  ASSERT_TRUE(s.started());
  const uint16_t port = s.server().port();
  std::vector<int> answered;
  std::string meanwhile;
  s.serve_while([&] {
    std::vector<int> fds;
    for (int i = 0; i < 100; ++i) fds.push_back(connect_loopback(port));
    // With all hundred open and silent, another client is still served.
    meanwhile = http_request(port, "GET", "/metrics");
    for (int fd : fds) {
      if (fd < 0) {
        answered.push_back(-2);
        continue;
      }
      send_all(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }
    for (int fd : fds) {
      if (fd < 0) continue;
      answered.push_back(http_status(read_all(fd)));
      ::close(fd);
    }
  });
  EXPECT_EQ(http_status(meanwhile), 200) << meanwhile;
  EXPECT_EQ(answered, std::vector<int>(100, 200));
}

// A request a byte at a time, the loop turning on between the bytes: the
// slow one holds no one up.
TEST(MetricsServer, SlowClientHoldsNoOneUp) {
  Pumped s;
  ASSERT_TRUE(s.started());
  const uint16_t port = s.server().port();
  std::vector<int> statuses;
  std::string slow_answer;
  long turns_while_slow = 0;
  std::vector<bool> turned;
  s.serve_while([&] {
    const int slow = connect_loopback(port);
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const long turns_before = s.turns();
    for (std::size_t i = 0; i < 4; ++i) {
      send_all(slow, request.substr(i, 1));
      statuses.push_back(http_status(http_request(port, "GET", "/metrics")));
      // The loop goes on meanwhile (each turn waits at most 10 ms): a run()
      // that waited for the slow client's next byte would stop it here.
      const long from = s.turns();
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (s.turns() - from < 11 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      turned.push_back(s.turns() - from >= 11);
    }
    turns_while_slow = s.turns() - turns_before;
    send_all(slow, request.substr(4));
    slow_answer = read_all(slow);
    ::close(slow);
  });
  EXPECT_EQ(statuses, std::vector<int>(4, 200));
  EXPECT_EQ(http_status(slow_answer), 200) << slow_answer;
  EXPECT_EQ(turned, std::vector<bool>(4, true)) << "the loop stood still beside the slow client";
  EXPECT_GT(turns_while_slow, 40);
}

}  // namespace
