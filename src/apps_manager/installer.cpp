#include "apps_manager/installer.hpp"

#include <strings.h>

#include "apps_manager/descriptor.hpp"
#include "apps_manager/file_names.hpp"
#include "apps_manager/installer_process.hpp"
#include "apps_manager/manifest.hpp"
#include "apps_manager/signature.hpp"

namespace apps_manager {

namespace fs = std::filesystem;

Status install_app(const std::vector<ManagedApp>& catalogue, std::string_view id, InstallKind kind,
                   const std::string& installer_key, const OnProgress& on_progress,
                   RunningDownloads& downloads) {
  const ManagedApp* app = find_app(catalogue, id);
  if (app == nullptr) return Error{"Unknown app id: " + std::string(id)};
  if (kind == InstallKind::Update && !detect_install_path(*app)) {
    return Error{"App is not installed."};
  }
  // Listed from here, so that a cancel while the manifest is fetched stops the download before
  // it begins.
  const RunningDownloads::Entry running = downloads.add(app->id);
  bool manifest_over_https = false;
  auto manifest = fetch_update_manifest(app->manifest_url, &manifest_over_https);
  if (!manifest) return Error{manifest.error()};
  const auto url = manifest_url_for_current_os(*manifest);
  if (!url) return Error{"Manifest missing download URL for this OS"};
  const PlatformEntry* entry = platform_entry_for_current_os(*manifest);
  const std::optional<std::string> signature = entry != nullptr ? entry->signature : std::nullopt;
  // Code that carries no signature is only taken over verified TLS.
  const bool https = url->size() > 8 && strncasecmp(url->c_str(), "https://", 8) == 0;
  if (!signature && !https) {
    return Error{"Refusing to download an unsigned installer over an insecure connection: " + *url};
  }
  // A manifest read in the clear could have had its signature removed on the way.
  if (!signature && !manifest_over_https) {
    return Error{
        "Refusing an unsigned installer named by a manifest that came over an insecure "
        "connection: " +
        app->manifest_url};
  }
  const std::string file_name = file_name_from_url(*url).value_or(
      app->id + (kind == InstallKind::Install ? "-installer" : "-update"));
  Verify verify;
  if (signature) {
    verify = [&](const fs::path& file) { return verify_minisign(file, *signature, installer_key); };
  }
  DownloadWatch watch{.on_progress = {}, .cancel = &running.cancel()};
  if (on_progress) {
    watch.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
      on_progress(DownloadProgress{app->id, received, total});
    };
  }
  auto path = download_to_temp(*url, file_name, verify, !signature, watch);
  if (!path) return Error{path.error()};
  return launch_installer(*path);
}

}  // namespace apps_manager
