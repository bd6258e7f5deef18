// Installing and updating a managed application: the policy that decides which installer may be
// downloaded, checked and started.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "apps_manager/catalogue.hpp"
#include "apps_manager/downloads.hpp"
#include "apps_manager/installer_download.hpp"
#include "result.hpp"

namespace apps_manager {

enum class InstallKind { Install, Update };

// The whole command; `installer_key` verifies signed installers. While it runs it is listed in
// `downloads` under the id, so that it can be cancelled; `on_progress` hears of the download.
using OnProgress = std::function<void(const DownloadProgress&)>;
Status install_app(const std::vector<ManagedApp>& catalogue, std::string_view id, InstallKind kind,
                   const std::string& installer_key, const OnProgress& on_progress = {},
                   RunningDownloads& downloads = running_downloads());

}  // namespace apps_manager
