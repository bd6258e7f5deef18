// Installer downloads while they run: progress reports held to a steady rate, and the switches
// that stop them, by application id.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "net/cancel.hpp"

namespace apps_manager {

inline constexpr std::string_view DOWNLOAD_PROGRESS_EVENT = "apps-download-progress";
inline constexpr std::string_view DOWNLOAD_CANCELLED = "Download cancelled.";
// At most ten reports a second per download.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

// One report of a running download; `total_bytes` is none when the server sent no length.
struct DownloadProgress {
  std::string id;
  std::uint64_t received_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
};
void to_json(nlohmann::ordered_json& j, const DownloadProgress& p);

// Lets a report through when `interval` has passed since the last one it let through.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(std::chrono::milliseconds interval = PROGRESS_INTERVAL)
      : interval_(interval) {}
  bool admit(Clock::time_point now);

 private:
  std::chrono::milliseconds interval_;
  std::optional<Clock::time_point> last_;
};

// The cancel switches of the downloads running now, by application id. Two downloads of one
// application may run at once; cancelling the id stops both.
class RunningDownloads {
 public:
  // A running download's switch; it stays listed while the entry lives.
  class Entry {
   public:
    Entry(RunningDownloads* owner, std::shared_ptr<net::Cancel> cancel)
        : owner_(owner), cancel_(std::move(cancel)) {}
    Entry(Entry&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), cancel_(std::move(other.cancel_)) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    Entry& operator=(Entry&&) = delete;
    ~Entry();
    net::Cancel& cancel() const { return *cancel_; }

   private:
    RunningDownloads* owner_;
    std::shared_ptr<net::Cancel> cancel_;
  };

  Entry add(const std::string& id);
  // Stops every download of `id` running now; none running is not an error.
  void cancel(std::string_view id);
  std::size_t count(std::string_view id) const;

 private:
  void remove(const net::Cancel* cancel);
  mutable std::mutex mutex_;
  std::multimap<std::string, std::shared_ptr<net::Cancel>, std::less<>> running_;
};

// The process's downloads, shared by the install, update and cancel commands.
RunningDownloads& running_downloads();

}  // namespace apps_manager
