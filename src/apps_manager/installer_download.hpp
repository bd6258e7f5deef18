// Installer downloads: a private folder to hold them, and a transfer that leaves either the
// whole, checked file under its name or nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "net/cancel.hpp"

namespace apps_manager {

// "downloads" in the program's cache directory, made 0700: a folder in the shared temporary
// directory could be made first by another user, and every install would fail or go astray.
Result<std::filesystem::path> private_download_dir(const std::filesystem::path& cache_dir);

// What a caller may attach to a download: `on_progress` hears of it at most once per
// PROGRESS_INTERVAL while the body arrives and always once when it is complete; `cancel` stops it
// with DOWNLOAD_CANCELLED.
struct DownloadWatch {
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
  net::Cancel* cancel = nullptr;
};

// Streams the installer into a temporary file of the download folder, checks it with `verify`
// when given, marks it 0755 and renames it into place. A failed answer, check or cancel leaves
// nothing behind. With `https_only`, a URL or redirect that is not HTTPS fails with
// "Download failed: {url}: leaves HTTPS".
using Verify = std::function<Status(const std::filesystem::path&)>;
Result<std::filesystem::path> download_to_temp(const std::filesystem::path& cache_dir,
                                               const std::string& url, const std::string& file_name,
                                               const Verify& verify = {}, bool https_only = false,
                                               const DownloadWatch& watch = {});

}  // namespace apps_manager
