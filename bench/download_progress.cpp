// What progress reports and the cancel switch cost a download: the same installer fetched from a
// loopback server with neither, and with both (throttled reports, the cancellable transfer loop).
// Plain HTTP, so that the transfer itself is as cheap as it gets and any cost of ours shows.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "apps_manager/installer_download.hpp"

namespace {

constexpr std::size_t SIZE = 256u * 1024u * 1024u;

// Answers every request with SIZE bytes and a Content-Length, until the process ends.
class Server {
 public:
  Server() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/dl/setup.run";
    std::thread([this] { serve(); }).detach();
  }
  std::string url;

 private:
  void serve() {
    const std::string body(4u * 1024u * 1024u, '#');
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::string head =
          "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(SIZE) +
          "\r\n\r\n";
      bool ok = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      for (std::size_t sent = 0; ok && sent < SIZE;) {
        const ssize_t n = ::send(c, body.data(), std::min(body.size(), SIZE - sent), MSG_NOSIGNAL);
        ok = n > 0;
        if (ok) sent += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }
  int fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
};

Server& server() {
  static Server s;
  return s;
}

void download(benchmark::State& state, bool watched) {
  const std::string url = server().url;
  // The download folder goes inside $TMPDIR, as the README's command sets it.
  const auto cache = std::filesystem::temp_directory_path() / "download_progress_bench";
  std::atomic<int> reports = 0;
  net::Cancel cancel;
  apps_manager::DownloadWatch watch;
  if (watched) {
    watch.on_progress = [&](std::uint64_t, std::optional<std::uint64_t>) { ++reports; };
    watch.cancel = &cancel;
  }
  for (auto _ : state) {
    auto path = apps_manager::download_to_temp(cache, url, "setup.run", {}, false, watch);
    if (!path) {
      state.SkipWithError(path.error().c_str());
      break;
    }
    std::filesystem::remove(*path);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
  state.counters["reports"] = benchmark::Counter(reports, benchmark::Counter::kAvgIterations);
}

void BM_DownloadBare(benchmark::State& state) {
  download(state, false);
}
void BM_DownloadWithProgressAndCancel(benchmark::State& state) {
  download(state, true);
}

BENCHMARK(BM_DownloadBare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadWithProgressAndCancel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
