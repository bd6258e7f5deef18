// Installing and updating a managed application: download the installer its manifest names,
// check it, start it, and return while it runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apps_manager/catalogue.hpp"
#include "apps_manager/downloads.hpp"
#include "net/cancel.hpp"
#include "result.hpp"

namespace apps_manager {

enum class InstallKind { Install, Update };

// The last path segment of an absolute URL, exactly as written; none when it is empty.
std::optional<std::string> file_name_from_url(std::string_view url);

// Removes what a file name must not hold (separators, wildcards, control characters); a name of
// only dots becomes empty; at most 255 bytes.
std::string sanitize_file_name(std::string_view name);

// A directory of ours alone inside the system temporary directory ($TMPDIR, else /tmp).
Result<std::filesystem::path> private_download_dir();

// What a caller may attach to a download: `on_progress` hears of it at most once per
// PROGRESS_INTERVAL while the body arrives and always once when it is complete; `cancel` stops it
// with DOWNLOAD_CANCELLED.
struct DownloadWatch {
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
  net::Cancel* cancel = nullptr;
};

// Streams the installer into a sibling temporary file, checks it with `verify` when given, marks
// it 0755 and renames it into place. A failed answer, check or cancel leaves nothing behind.
using Verify = std::function<Status(const std::filesystem::path&)>;
Result<std::filesystem::path> download_to_temp(const std::string& url, const std::string& file_name,
                                               const Verify& verify = {}, bool https_only = false,
                                               const DownloadWatch& watch = {});

// Starts the file as a program without a shell and returns at once; the child is reaped when it
// ends, its status unread.
Status launch_installer(const std::filesystem::path& path);

// The whole command; `installer_key` verifies signed installers. While it runs it is listed in
// `downloads` under the id, so that it can be cancelled; `on_progress` hears of the download.
using OnProgress = std::function<void(const DownloadProgress&)>;
Status install_app(const std::vector<ManagedApp>& catalogue, std::string_view id, InstallKind kind,
                   const std::string& installer_key, const OnProgress& on_progress = {},
                   RunningDownloads& downloads = running_downloads());

}  // namespace apps_manager
