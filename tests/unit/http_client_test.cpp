#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "net/session.hpp"

namespace {

// A loopback HTTP server that answers every connection with the same bytes, then either closes
// or holds the connection open until it is destroyed; with `every_request`, it answers each
// request a held connection brings.
class CannedServer {
 public:
  CannedServer(std::string answer, bool hold, bool every_request = false)
      : answer_(std::move(answer)), hold_(hold), every_request_(every_request) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    stop_ = true;
    // A client may keep its connection open for the next request: end it from here.
    if (const int c = client_.load(); c >= 0) shutdown(c, SHUT_RDWR);
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      client_ = c;
      ++connections_;
      std::string request;
      char buf[4096];
      do {
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = read(c, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<std::size_t>(n));
        }
        if (request.find("\r\n\r\n") == std::string::npos) break;
        request.erase(0, request.find("\r\n\r\n") + 4);
        (void)!write(c, answer_.data(), answer_.size());
      } while (every_request_ && !stop_);
      if (hold_) {
        while (!stop_ && read(c, buf, sizeof buf) > 0) {
        }
      }
      client_ = -1;
      close(c);
    }
  }

  std::string answer_;
  bool hold_;
  bool every_request_;
  int fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> client_{-1};
  std::thread thread_;
};

net::Transfer get(const std::string& url, std::string& body) {
  return net::get(url, [&body](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
}

// A failed answer is decided on its head: a body shorter than announced, or one that never
// ends, must neither hide the status nor hold the caller.
TEST(HttpGet, FailedStatusIsDecidedOnTheHead) {
  struct Case {
    std::string answer;
    bool hold;
    long status;
  };
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nshort", false, 404},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100000000\r\n\r\nstalls", true, 500},
      {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", false, 302},  // nowhere to go
  };
  for (const auto& c : cases) {
    CannedServer server(c.answer, c.hold);
    std::string body;
    auto done = std::async(std::launch::async, [&] { return get(server.url(), body); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.answer;
    const auto t = done.get();
    EXPECT_EQ(t.error, "") << c.answer;
    EXPECT_EQ(t.status, c.status);
    EXPECT_EQ(body, "");
    EXPECT_FALSE(t.https_every_hop);
  }
  CannedServer ok("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false);
  std::string body;
  const auto t = get(ok.url(), body);
  EXPECT_EQ(t.status, 200);
  EXPECT_EQ(body, "hello");
  EXPECT_FALSE(t.https_every_hop);  // plain HTTP
}

// A success cut short is an error of its body, never a complete download, also where the
// server announced it would close the connection.
TEST(HttpGet, ASuccessCutShortIsABodyError) {
  for (const char* head : {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
                           "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 100\r\n\r\n"}) {
    CannedServer server(std::string(head) + "short", false);
    std::string body;
    const auto t = get(server.url(), body);
    EXPECT_EQ(t.status, 200) << head;
    EXPECT_EQ(t.error, "request or response body error") << head;
  }
}

// Documents fetched one after another from one server share its connection, and a refused
// fetch in between (HTTPS only) leaves no rule behind for the next.
TEST(HttpGet, FetchesOneAfterAnotherShareAConnection) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, true);
  for (int i = 0; i < 3; ++i) {
    std::string body;
    EXPECT_EQ(get(server.url(), body).status, 200);
    EXPECT_EQ(body, "hello");
    EXPECT_TRUE(net::get(
                    server.url(), [](std::string_view) { return true; }, 10, true)
                    .left_https);
  }
  EXPECT_EQ(server.connections(), 1);
}

// With HTTPS only, a plain-HTTP address is refused before anything is sent, and said to be so.
TEST(HttpGet, HttpsOnlyRefusesPlainHttp) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false);
  std::string body;
  const auto t = net::get(
      server.url(),
      [&](std::string_view chunk) {
        body.append(chunk);
        return true;
      },
      10, /*https_only=*/true);
  EXPECT_TRUE(t.left_https);
  EXPECT_NE(t.error, "");
  EXPECT_EQ(body, "");
  EXPECT_FALSE(get(server.url(), body).left_https);  // without the rule the answer is taken
  EXPECT_EQ(body, "hello");
}

TEST(HttpPerform, HeadersWithLineBreaksAreRefused) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
  const std::pair<std::string, std::string> bad[] = {
      {"X-A", "1\r\nX-Injected: 1"},
      {"X-A\nX-Injected", "1"},
      {"X-A", "1\r"},
  };
  for (const auto& header : bad) {
    net::Request request;
    request.url = server.url();
    request.headers = {header};
    auto r = net::perform(request);
    ASSERT_FALSE(r) << header.first;
    EXPECT_NE(r.error().find("line break"), std::string::npos) << r.error();
  }
  EXPECT_EQ(server.connections(), 0);
  net::Request fine;
  fine.url = server.url();
  fine.headers = {{"X-A", "1"}};
  auto r = net::perform(fine);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "ok");
}

TEST(HttpPerform, AStalledServerRunsIntoTheTimeLimit) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", true);
  net::Request request;
  request.url = server.url();
  request.total_time = std::chrono::milliseconds(500);
  auto done = std::async(std::launch::async, [&] { return net::perform(request); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

}  // namespace

// SSL_CERT_FILE naming a store that cannot be read: it is read at the first handshake, not
// before (a server that is not there needs none), and the request fails. Its own process, as
// every test here: the store is read once per process.
TEST(HttpPerform, TheNamedStoreIsReadAtTheFirstHandshake) {
  ASSERT_EQ(setenv("SSL_CERT_FILE", "/nonexistent/vornhub-test-ca.pem", 1), 0);
  net::Request refused;
  refused.url = "https://127.0.0.1:9/";
  refused.total_time = std::chrono::milliseconds(500);
  EXPECT_FALSE(net::perform(refused));
  EXPECT_FALSE(net::trust_store_unreadable());  // not read: no handshake began

  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true);
  net::Request request;
  request.url = server.url();
  request.url.replace(0, 4, "https");
  request.total_time = std::chrono::milliseconds(500);
  EXPECT_FALSE(net::perform(request));
  EXPECT_TRUE(net::trust_store_unreadable());
}
