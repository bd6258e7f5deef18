/*
 * Exercises the download layer: the progress throttle, the registry of cancellable downloads, the
 * JSON of a progress report, and whole transfers into a temporary cache. The transfer tests start
 * a one-request loopback server on its own thread and hand its url to download_to_temp with a
 * DownloadWatch. They then check the collected reports, the returned path or error, and the files
 * left behind. The throttle tests feed made-up time points and need no waiting, while the
 * transfers run on the real clock.
 */
#include "apps_manager/downloads.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <vector>

#include "apps_manager/installer_download.hpp"
#include "test_host.hpp"

namespace am = apps_manager;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(ProgressThrottle, TenASecondAtMost) {
  const auto t0 = am::ProgressThrottle::Clock::time_point{} + 1h;
  am::ProgressThrottle throttle;
  // Milliseconds after t0 and the expected answer. The gap counts from the last admitted report,
  // not from a fixed grid: 250 passes as 150 ms after 100, and 349 is refused as only 99 ms after
  // 250, although it lies past the 300 mark.
  const std::pair<int, bool> steps[] = {
      {0, true}, {1, false}, {99, false}, {100, true}, {150, false}, {250, true}, {349, false},
  };
  for (const auto& [ms, admitted] : steps) {
    EXPECT_EQ(throttle.admit(t0 + std::chrono::milliseconds(ms)), admitted) << ms;
  }

  // A report every millisecond for three seconds: no second-long window lets more than ten by.
  am::ProgressThrottle dense;
  std::vector<int> passed;
  for (int ms = 0; ms < 3000; ++ms) {
    if (dense.admit(t0 + std::chrono::milliseconds(ms))) passed.push_back(ms);
  }
  EXPECT_EQ(passed.size(), 30u);
  // The admitted times are 0, 100 and so on up to 2900. Reports ten places apart must differ by
  // 1000 ms, since a difference of 999 would put eleven of them into one second.
  for (std::size_t i = 10; i < passed.size(); ++i) EXPECT_GE(passed[i] - passed[i - 10], 1000);
}

TEST(RunningDownloads, CancelStopsEveryDownloadOfThatIdOnly) {
  am::RunningDownloads downloads;
  // Two downloads may share an id, and each handle has its own cancel switch, so cancelling the id
  // must reach both.
  auto first = downloads.add("vornpos");
  auto second = downloads.add("vornpos");
  auto other = downloads.add("vornoffice");
  downloads.cancel("nothing-runs");  // not an error
  downloads.cancel("vornpos");
  EXPECT_TRUE(first.cancel().cancelled());
  EXPECT_TRUE(second.cancel().cancelled());
  EXPECT_FALSE(other.cancel().cancelled());
  { auto ended = std::move(first); }
  // The first handle was moved into a local that died at once, which ends its registration. The
  // second still counts although it is cancelled: only the end of a handle lowers the count.
  EXPECT_EQ(downloads.count("vornpos"), 1u);
  // A later download of the same application starts with its switch off.
  auto again = downloads.add("vornpos");
  EXPECT_FALSE(again.cancel().cancelled());
  EXPECT_EQ(downloads.count("vornpos"), 2u);
}

TEST(DownloadProgress, Json) {
  EXPECT_EQ(nlohmann::ordered_json(am::DownloadProgress{"vornpos", 5, 10}).dump(),
            R"({"id":"vornpos","receivedBytes":5,"totalBytes":10})");
  // An unknown total is written as null, so the key is present in both cases.
  EXPECT_EQ(nlohmann::ordered_json(am::DownloadProgress{"vornoffice", 0, std::nullopt}).dump(),
            R"({"id":"vornoffice","receivedBytes":0,"totalBytes":null})");
}

// A plain HTTP server on loopback for one request: it sends `pieces` of the body `gap` apart,
// with or without a Content-Length. With `stall` it announces them all but sends only the first,
// then holds the connection open until `release()`.
class TrickleServer {
 public:
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns and waits in the backlog until accept.
  TrickleServer(std::size_t pieces, std::size_t piece_size, std::chrono::milliseconds gap,
                bool with_length, bool stall = false)
      : body_size(pieces * piece_size) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    // The zeroed address asked for port 0, so the kernel picked a free one; getsockname reads it
    // back for the url.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/dl/setup.run";
    // The parameters are captured by copy because the thread outlives the constructor call;
    // members are reached through this.
    thread_ = std::thread([=, this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      // The destructor's shutdown makes a waiting accept fail, so the thread ends even if no
      // client ever connected.
      if (c < 0) return;
      char buf[4096];
      std::string request;
      // The blank line may be split across two reads, so the whole text collected so far is
      // searched.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // Without a Content-Length the client knows the body's end only by the connection closing.
      std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
      if (with_length) head += "Content-Length: " + std::to_string(body_size) + "\r\n";
      head += "\r\n";
      send_all(c, head);
      const std::string piece(piece_size, '#');
      for (std::size_t i = 0; i < (stall ? 1 : pieces); ++i) {
        if (i > 0) std::this_thread::sleep_for(gap);
        if (!send_all(c, piece)) break;
      }
      if (stall) {
        std::unique_lock lock(mutex_);
        // The predicate catches a release that came before the wait began, and the 30 s bound the
        // hold if none comes.
        released_.wait_for(lock, 30s, [this] { return release_; });
      }
      ::close(c);
    });
  }
  // The order matters: release frees a stalled thread, shutdown frees one in accept, and the
  // descriptor is closed only after the join, when the thread can no longer use it.
  ~TrickleServer() {
    release();
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }

  const std::size_t body_size;
  std::string url;

 private:
  static bool send_all(int c, std::string_view data) {
    while (!data.empty()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung
      // up into an error return instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(c, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  int fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

struct Report {
  std::uint64_t received;
  std::optional<std::uint64_t> total;
};

TEST(DownloadProgress, ThrottledWhileArrivingAndAlwaysAtTheEnd) {
  for (const bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "with a length" : "without a length");
    DownloadCache tmp;
    // 60 pieces 20 ms apart: about 1.2 s, far more pieces than the throttle lets by.
    TrickleServer server(60, 4096, 20ms, with_length);
    std::vector<Report> reports;
    am::DownloadWatch watch;
    watch.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
      reports.push_back({received, total});
    };
    const auto start = std::chrono::steady_clock::now();
    auto path = am::download_to_temp(tmp.path(), server.url, "setup.run", {}, false, watch);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(fs::file_size(*path), server.body_size);

    ASSERT_GE(reports.size(), 2u);
    const std::optional<std::uint64_t> total =
        with_length ? std::optional<std::uint64_t>(server.body_size) : std::nullopt;
    EXPECT_EQ(reports.back().received, server.body_size);  // the final report
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].total, total) << i;
      if (i > 0) {
        EXPECT_GE(reports[i].received, reports[i - 1].received) << i;
      }
    }
    // One report per started 100 ms while arriving, plus the final one.
    const auto cap = static_cast<std::size_t>(elapsed / am::PROGRESS_INTERVAL) + 1 + 1;
    // The cap follows the measured time, so a slow machine is allowed more reports: 1.25 s gives
    // 12 + 1 + 1 = 14, still far below the 60 pieces.
    EXPECT_LE(reports.size(), cap);
    EXPECT_GE(reports.size(), 5u);  // and it did report along the way
  }
}

TEST(DownloadProgress, NoReportForARefusedDownload) {
  DownloadCache tmp;
  TrickleServer server(1, 10, 0ms, true);
  net::Cancel cancel;
  // Switched off before the call, so the refusal must come without a single report.
  cancel.cancel();
  int reports = 0;
  am::DownloadWatch watch{[&](std::uint64_t, std::optional<std::uint64_t>) { ++reports; }, &cancel};
  auto refused = am::download_to_temp(tmp.path(), server.url, "setup.run", {}, false, watch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Download cancelled.");
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(tmp.files().empty());
}

TEST(DownloadCancel, StopsAStalledTransferAndLeavesNoFile) {
  DownloadCache tmp;
  // One piece of two, then the server goes quiet without closing.
  TrickleServer server(2, 64 * 1024, 0ms, true, /*stall=*/true);
  net::Cancel cancel;
  // Set by the progress callback and polled by the canceller thread, hence atomic. Waiting for it
  // makes the cancel hit a running transfer, not one still to begin.
  std::atomic<bool> arrived = false;
  am::DownloadWatch watch{[&](std::uint64_t, std::optional<std::uint64_t>) { arrived = true; },
                          &cancel};
  std::thread canceller([&] {
    while (!arrived) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // well inside the wait for the next byte
    cancel.cancel();
  });
  auto stopped = am::download_to_temp(tmp.path(), server.url, "setup.run", {}, false, watch);
  // Joined before the assertions, because a failing ASSERT returns from the test and destroying a
  // joinable thread terminates the process.
  canceller.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Download cancelled.");
  EXPECT_TRUE(tmp.files().empty());  // neither the partial file nor the final name
}

}  // namespace
