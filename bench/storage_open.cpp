// One storage operation per process, so that the process's peak RSS is that operation's:
//   storage_open scrypt DIR          one raw scrypt derivation at the vault's work factor
//   storage_open open DIR            db_open on DIR (first run when DIR is empty)
// Prints: seconds peak_rss_kib rss_before_kib rss_after_kib
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/secret_service.hpp"
#include "storage/age.hpp"
#include "storage/db.hpp"

namespace {

long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: storage_open scrypt|open DIR\n");
    return 2;
  }
  const std::string op = argv[1];
  auto store = platform::secret_service_store();
  storage::DbState state;
  const long before = rss_kib();
  const auto t0 = std::chrono::steady_clock::now();
  if (op == "scrypt") {
    std::uint8_t pass[32] = {1}, salt[44] = {2}, out[32];
    if (!age::scrypt(pass, salt, vault::WORK_FACTOR, out)) return 1;
  } else {
    auto opened = db::db_open(state, *store, "com.vornpos.hub", std::filesystem::path(argv[2]));
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      return 1;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long after = rss_kib();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%.3f %ld %ld %ld\n", seconds, ru.ru_maxrss, before, after);
  return 0;
}
