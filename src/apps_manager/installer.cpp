#include "apps_manager/installer.hpp"

#include <unistd.h>

#include <memory>

#include "app_log/app_log.hpp"
#include "apps_manager/descriptor.hpp"
#include "apps_manager/file_names.hpp"
#include "apps_manager/installer_output.hpp"
#include "apps_manager/installer_process.hpp"
#include "apps_manager/manifest.hpp"
#include "apps_manager/release_claim.hpp"
#include "apps_manager/signature.hpp"
#include "apps_manager/status.hpp"
#include "apps_manager/version.hpp"
#include "net/url.hpp"

namespace apps_manager {
namespace {

namespace fs = std::filesystem;

// Beside the downloads, in the cache: what the installers printed.
constexpr const char* INSTALLER_OUTPUT_DIR = "installer-output";

// What is installed decides, for an install as for an update: a release that is not newer could
// be an old signed build replayed by a mirror.
Status check_newer_than_installed(const ManagedApp& app, const fs::path& path,
                                  const UpdateManifest& manifest) {
  const AppStatus status = status_from(app, path, manifest);
  if (status.update_available) return success();
  const auto latest = latest_release(manifest), installed = installed_release(status);
  if (!latest || !installed || !compare_versions(*latest, *installed)) {
    return Error{"The latest release of " + app.name +
                 " cannot be compared with the installed version."};
  }
  return Error{"The latest release of " + app.name + " (" + *latest +
               ") is not newer than the installed one (" + *installed + ")."};
}

}  // namespace

namespace {

// Every move of the state is told, whoever makes it: a page loaded during a download has no
// command of its own to hear the download's end from.
Transition apply_and_tell(InstallStates& states, const InstallHooks& hooks, const ManagedApp& app,
                          const InstallEvent& event) {
  Transition next = states.apply(app.id, event);
  if (next.accepted && hooks.on_state) hooks.on_state(app, next.state);
  return next;
}

// The exit code, or for a signal the code a shell would report (128 + the signal) and its name.
std::string status_text(const InstallerExit& exit) {
  if (exit.signal) {
    return std::to_string(128 + *exit.signal) + " (" + signal_name(*exit.signal) + ")";
  }
  return exit.exit_code ? std::to_string(*exit.exit_code) : "unknown";
}

Status download_and_launch(const std::vector<ManagedApp>& catalogue, const ManagedApp* app,
                           InstallKind kind, const std::optional<fs::path>& installed,
                           const InstallSetup& setup, const InstallHooks& hooks,
                           InstallStates& states, RunningDownloads& downloads) {
  // Listed from here, so that a cancel while the manifest is fetched stops the download before
  // it begins.
  const RunningDownloads::Entry running = downloads.add(app->id);
  auto manifest = fetch_update_manifest(app->manifest_url, &running.cancel());
  if (!manifest) return Error{manifest.error()};
  if (installed) {
    if (auto newer = check_newer_than_installed(*app, *installed, *manifest); !newer) return newer;
  }
  const auto url = manifest_url_for_current_os(*manifest);
  if (!url) return Error{"Manifest missing download URL for this OS"};
  // Only a "platforms" entry can carry a signature; an address from anywhere else has none.
  const PlatformEntry* entry = platform_entry_for_current_os(*manifest);
  const std::optional<std::string> signature = entry != nullptr ? entry->signature : std::nullopt;
  if (!signature && !setup.allow_unsigned) {
    return Error{"The installer of " + app->name + " is not signed by VORN"};
  }
  const std::string file_name = file_name_from_url(*url).value_or(
      app->id + (kind == InstallKind::Install ? "-installer" : "-update"));
  Verify verify;
  if (signature) {
    // The comment verifies without the file, so a release that is not the one offered is refused
    // before anything is downloaded.
    auto comment = verified_trusted_comment(*signature, setup.installer_key);
    if (!comment) return Error{comment.error()};
    const Status offered =
        check_offered_release(catalogue, *app, *comment, latest_release(*manifest));
    if (!offered) return offered;
    if (auto named = check_signed_name(app->name, *comment, file_name); !named) return named;
    verify = [&](const fs::path& file) -> Status {
      return verify_minisign(file, *signature, setup.installer_key);
    };
  }
  DownloadWatch watch{.on_progress = {}, .cancel = &running.cancel()};
  if (hooks.on_progress) {
    watch.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
      hooks.on_progress(DownloadProgress{app->id, received, total});
    };
  }
  if (!setup.cache_dir) return Error{setup.cache_dir.error()};
  auto path = download_to_temp(*setup.cache_dir, *url, file_name, verify, true, watch);
  if (!path) return Error{path.error()};
  if (!signature) {
    app_log::write("WARN", "Starting the unsigned installer of " + app->name + " from " + *url +
                               ": VORNHUB_ALLOW_UNSIGNED_INSTALLERS is set");
  }
  // Running from before the process exists, so that its end, which the reaper may hear before
  // the launch returns, always finds it running.
  apply_and_tell(states, hooks, *app, InstallEvent::launch());
  // Without a file for its output the installer still runs, printing where we print.
  auto output = open_installer_output(*setup.cache_dir / INSTALLER_OUTPUT_DIR, app->id);
  if (!output) {
    app_log::write(
        "WARN", "The output of the installer of " + app->name + " is not kept: " + output.error());
  }
  std::optional<fs::path> output_path;
  if (output) output_path = output->path;
  Status launched = launch_installer(
      *path,
      [&states, app = *app, hooks, output_path](pid_t, const InstallerExit& exit) {
        std::string printed;
        std::string where;
        if (output_path) {
          (void)keep_output_tail(*output_path);
          printed = output_last_lines(*output_path);
          where = "; its output is in " + output_path->string();
        }
        apply_and_tell(states, hooks, app, InstallEvent::end(exit, std::move(printed)));
        app_log::write(
            "INFO", "Installer of " + app.name + " ended with status " + status_text(exit) + where);
        if (hooks.on_ended) hooks.on_ended(app, exit);
      },
      output ? output->fd : -1);
  if (output) {
    ::close(output->fd);
    if (!launched) ::unlink(output->path.c_str());
  }
  return launched;
}

}  // namespace

Status install_app(const std::vector<ManagedApp>& catalogue, std::string_view id, InstallKind kind,
                   const InstallSetup& setup, const InstallHooks& hooks, InstallStates& states,
                   RunningDownloads& downloads) {
  const ManagedApp* app = find_app(catalogue, id);
  if (app == nullptr) return Error{"Unknown app id: " + std::string(id)};
  const std::optional<fs::path> installed = detect_install_path(*app);
  if (kind == InstallKind::Update && !installed) return Error{"App is not installed."};
  if (!apply_and_tell(states, hooks, *app, InstallEvent::start(kind)).accepted) {
    return Error{app->name + " is already being installed."};
  }
  Status done =
      download_and_launch(catalogue, app, kind, installed, setup, hooks, states, downloads);
  if (!done) apply_and_tell(states, hooks, *app, InstallEvent::fail(done.error()));
  return done;
}

}  // namespace apps_manager
