/*
 * Hands each record to a spdlog logger made on demand for its target, with all loggers writing to
 * one list of sinks. That list starts with standard output, and `init` adds the rotating file to
 * it. One mutex guards both the list and the map of loggers, and `forward` lets go of it before
 * writing.
 */
#include "app_log/logging.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "app_log/logging_file.hpp"

namespace logging {
namespace {

constexpr std::size_t MAX_FILE_BYTES = 4 * 1024 * 1024;
// Counts the older files only: with the current one that makes four files, about 16 MiB in all.
constexpr std::size_t MAX_FILES = 3;
constexpr const char* PATTERN = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

struct Loggers {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  // `std::less<>` lets `forward` look up a `string_view` without building a string first.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> by_target;
};

// Never destroyed: runtime workers may still log while the process exits.
Loggers& loggers() {
  static Loggers* l = new Loggers;
  return *l;
}

std::shared_ptr<spdlog::logger> make_logger(const std::string& target,
                                            const std::vector<spdlog::sink_ptr>& sinks) {
  auto logger = std::make_shared<spdlog::logger>(target, sinks.begin(), sinks.end());
  logger->set_pattern(PATTERN);
  logger->set_level(spdlog::level::info);
  // Every record is in its outputs when the call returns, like the application log itself.
  logger->flush_on(spdlog::level::info);
  return logger;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Warning:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
    case Level::Info:
      break;
  }
  return spdlog::level::info;
}

}  // namespace

Status init(const std::filesystem::path& log_dir) {
  // Opened before the lock is taken, so a failure returns with the sinks and loggers as they were.
  auto file = PrivateFileSink::open(log_dir, std::string(FILE_NAME), MAX_FILE_BYTES, MAX_FILES);
  if (!file) return Error{file.error()};
  auto& l = loggers();
  std::lock_guard lock(l.mutex);
  l.sinks.push_back(*file);
  // Loggers are replaced, not changed: a record being written elsewhere keeps its old logger.
  for (auto& [target, logger] : l.by_target) logger = make_logger(target, l.sinks);
  return success();
}

void forward(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<spdlog::logger> logger;
  {
    auto& l = loggers();
    std::lock_guard lock(l.mutex);
    auto it = l.by_target.find(target);
    if (it == l.by_target.end()) {
      it =
          l.by_target.emplace(std::string(target), make_logger(std::string(target), l.sinks)).first;
    }
    logger = it->second;
  }
  // The message goes in as an argument, not as the format, so braces in it are written as they
  // are.
  logger->log(to_spdlog(level), "{}", message);
}

void flush() {
  auto& l = loggers();
  std::lock_guard lock(l.mutex);
  for (auto& [target, logger] : l.by_target) logger->flush();
}

}  // namespace logging
