// The program's own log file, "vornhub.log" in the application data directory. Every line is
// also forwarded to the logging service.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/host.hpp"
#include "common/result.hpp"

namespace app_log {

__extension__ typedef unsigned __int128 Millis;

inline constexpr std::string_view FILE_NAME = "vornhub.log";
inline constexpr std::string_view TARGET = "vornhub::app_log";

struct LogFile {
  std::mutex mutex;
  bool broken = false;  // a writer failed while holding the lock: no more file writes
  int fd = -1;
};

// Set at most once, by the first successful `init`; empty until then.
extern std::atomic<LogFile*> LOG_FILE;

Status init(const host::Host& host);

// Never fails; callable from any thread, before or after `init`.
void write(std::string_view level, std::string_view message);

// The line as written to the file, without the line feed: "{ms} [{level}] {message}".
std::string format_line(Millis ms, std::string_view level, std::string_view message);

// Milliseconds since 1970-01-01 UTC for a clock reading; 0 for a clock before 1970.
Millis unix_millis(std::chrono::system_clock::time_point now);

}  // namespace app_log
