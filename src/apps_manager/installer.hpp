// Installing and updating a managed application: the policy that decides which installer may be
// downloaded, checked and started. Every installer must verify against the pinned key before it
// is made executable, unless the deployment has said otherwise; its signature must be for the
// file of that name; an update must be newer than what is installed; everything comes over
// HTTPS.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps_manager/catalogue.hpp"
#include "apps_manager/downloads.hpp"
#include "apps_manager/installer_download.hpp"
#include "result.hpp"

namespace apps_manager {

enum class InstallKind { Install, Update };

// What an install relies on besides the catalogue.
struct InstallSetup {
  std::string installer_key;    // the pinned minisign key installers are verified against
  bool allow_unsigned = false;  // the deployment takes installers that carry no signature
  Result<std::filesystem::path> cache_dir = Error{"the cache directory is unknown"};
};

// The file a minisign trusted comment names in its "file:" field (tab-separated fields, as
// minisign writes them); none when it names none.
std::optional<std::string> signed_file_name(std::string_view trusted_comment);

// Success when the trusted comment names no file, or names `file_name` (also in its
// percent-decoded form); otherwise "The installer of {app_name} is signed for {other}, not
// {file_name}".
Status check_signed_name(std::string_view app_name, std::string_view trusted_comment,
                         std::string_view file_name);

// The whole command. While it runs it is listed in `downloads` under the id, so that it can be
// cancelled; `on_progress` hears of the download.
using OnProgress = std::function<void(const DownloadProgress&)>;
Status install_app(const std::vector<ManagedApp>& catalogue, std::string_view id, InstallKind kind,
                   const InstallSetup& setup, const OnProgress& on_progress = {},
                   RunningDownloads& downloads = running_downloads());

}  // namespace apps_manager
