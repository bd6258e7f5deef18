// The health file a chain's node_exporter reads with its textfile collector: written whole when a
// value changes, at most every 10 s, and at least once a minute, so its age shows the program is
// alive. What it says is decided in health_report; when to write, here.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "common/host.hpp"
#include "common/result.hpp"

namespace metrics_file {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds MIN_INTERVAL{10};
inline constexpr std::chrono::seconds MAX_INTERVAL{60};
// How often the readings are looked at; a change reaches the file within MIN_INTERVAL + this.
inline constexpr std::chrono::seconds TICK{2};
// Detecting the applications asks the apps server, so only this often from here.
inline constexpr std::chrono::minutes APPS_INTERVAL{10};

struct Writes {
  std::optional<Clock::time_point> last;
  std::string text;  // what the file holds
};

// Whether `text` must be written at `now`.
bool due(const Writes& writes, const std::string& text, Clock::time_point now);

// "vornhub-{uid}.prom": one file per user, so two users of one till never overwrite each other.
std::string file_name(uid_t uid);

// World-readable: node_exporter runs as its own user.
Status write_metrics(const std::filesystem::path& dir, const std::string& text);

// The task that keeps the file in `dir` for the life of the process.
void start_metrics_file(host::Host& host, std::filesystem::path dir);

// The health as `--status` prints it, and whether a warning holds. Reads the disk afresh.
std::pair<std::string, bool> status_answer(host::Host& host);

}  // namespace metrics_file
