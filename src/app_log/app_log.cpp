#include "app_log/app_log.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app_log/logging.hpp"
#include "storage/private_dir.hpp"

namespace app_log {

std::atomic<LogFile*> LOG_FILE{nullptr};

namespace {

logging::Level level_for(std::string_view level) {
  if (level == "WARN") return logging::Level::Warning;
  if (level == "ERROR") return logging::Level::Error;
  return logging::Level::Info;
}

std::string to_decimal(Millis n) {
  if (n == 0) return "0";
  std::string digits;
  while (n > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  }
  return digits;
}

}  // namespace

Millis unix_millis(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<Millis>(secs.count()) * 1000 + static_cast<Millis>(nanos.count()) / 1000000;
}

std::string format_line(Millis ms, std::string_view level, std::string_view message) {
  std::string line = to_decimal(ms);
  line += " [";
  line += level;
  line += "] ";
  line += message;
  return line;
}

Status init(const host::Host& host) {
  auto dir = host.resolve_dir(host::Dir::AppData);
  if (!dir) return Error{dir.error()};
  if (auto made = storage::make_private_dir(*dir); !made) return made;
  const auto path = *dir / FILE_NAME;
  // No user-space buffer: each line is in the file when `write` returns.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Error{std::strerror(errno)};
  auto* slot = new LogFile{};
  slot->fd = fd;
  LogFile* expected = nullptr;
  if (!LOG_FILE.compare_exchange_strong(expected, slot)) {
    // A second init keeps the first file in use.
    ::close(fd);
    delete slot;
  }
  return success();
}

void write(std::string_view level, std::string_view message) {
  logging::forward(level_for(level), TARGET, message);
  LogFile* log = LOG_FILE.load();
  if (log == nullptr) return;
  std::lock_guard lock(log->mutex);
  if (log->broken) return;
  try {
    std::string line = format_line(unix_millis(std::chrono::system_clock::now()), level, message);
    line += '\n';
    // The whole line goes out under the lock, so lines never interleave; a write cut short (a
    // signal, a nearly full disk) goes on with the rest, and a real error loses only this line.
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::write(log->fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  } catch (...) {
    log->broken = true;
  }
}

}  // namespace app_log
