// Times the connection monitor's probe cycle (check start to end) with its one reused client.
// Usage: probe_cycle URL COUNT; prints one cycle time per line, in microseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "monitors/connection_monitor.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: probe_cycle URL COUNT\n");
    return 2;
  }
  const std::string url = argv[1];
  const int count = std::atoi(argv[2]);
  connection_monitor::ProbeClient client;
  if (!client.ok()) return 1;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto payload = client.probe(url);
    const auto took = std::chrono::steady_clock::now() - start;
    if (payload.state != connection_monitor::ConnectionState::Online) {
      std::fprintf(stderr, "probe %d was not online\n", i);
      return 1;
    }
    std::printf("%lld\n", static_cast<long long>(
                              std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  }
  return 0;
}
