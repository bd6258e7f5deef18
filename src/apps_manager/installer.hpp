// Installing and updating a managed application: the policy that decides which installer may be
// downloaded, checked and started. Every installer must verify against the pinned key before it
// is made executable, unless the deployment has said otherwise; its signature must name this
// application and the version the manifest offers, and the file of that name; what is installed
// must be older; everything comes over HTTPS. One install of an application runs at a time, and its
// state follows the installer to its end.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps_manager/catalogue.hpp"
#include "apps_manager/downloads.hpp"
#include "apps_manager/install_state.hpp"
#include "apps_manager/installer_download.hpp"
#include "apps_manager/release_claim.hpp"
#include "common/result.hpp"

namespace apps_manager {

// What an install relies on besides the catalogue.
struct InstallSetup {
  std::string installer_key;    // the pinned minisign key installers are verified against
  bool allow_unsigned = false;  // the deployment takes installers that carry no signature
  Result<std::filesystem::path> cache_dir = Error{"the cache directory is unknown"};
};

// What the caller hears of an install: the download's progress; every state the install moves to
// (downloading, the installer running, idle with how it ended), on whichever thread moved it, so
// that late hearers may see them out of order and go by the revision; and, on the reaper's
// thread, that the installer has ended (its state is idle again by then).
struct InstallHooks {
  std::function<void(const DownloadProgress&)> on_progress;
  std::function<void(const ManagedApp&, const InstallState&)> on_state;
  std::function<void(const ManagedApp&, const InstallerExit&)> on_ended;
};

// The whole command. It is refused while another install of the application runs; while it
// downloads it is listed in `downloads` under the id, so that it can be cancelled. Its state in
// `states` follows it from the start to the installer's end.
Status install_app(const std::vector<ManagedApp>& catalogue, std::string_view id, InstallKind kind,
                   const InstallSetup& setup, const InstallHooks& hooks = {},
                   InstallStates& states = install_states(),
                   RunningDownloads& downloads = running_downloads());

}  // namespace apps_manager
