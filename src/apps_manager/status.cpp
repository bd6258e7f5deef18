/*
 * Works out whether each managed application is installed, which release its manifest offers and
 * whether that release is newer, and turns the result into JSON cards. A manifest is fetched only
 * once an install path has been detected. The probed and fetched texts meet in one status, where
 * whole versions decide the update flag. Each finished status is also kept by id in a
 * mutex-guarded map, so the latest result can be read again without a new detection.
 */
#include "apps_manager/status.hpp"

#include <map>
#include <mutex>

#include "apps_manager/descriptor.hpp"
#include "apps_manager/manifest.hpp"
#include "apps_manager/version.hpp"

namespace apps_manager {
namespace {

struct LastStatuses {
  std::mutex mutex;
  // The transparent std::less<> lets last_status search with a string_view, without building a
  // std::string.
  std::map<std::string, AppStatus, std::less<>> by_id;
};

LastStatuses& last_statuses() {
  static LastStatuses s;
  return s;
}

// An absent value becomes an explicit null, so its key does not vanish from the object.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const AppStatus& s) {
  j = nlohmann::ordered_json{
      {"installed", s.installed},
      {"installed_version", text_or_null(s.installed_version)},
      {"latest_version", text_or_null(s.latest_version)},
      {"installed_version_number", text_or_null(s.installed_version_number)},
      {"installed_version_label", text_or_null(s.installed_version_label)},
      {"latest_version_number", text_or_null(s.latest_version_number)},
      {"latest_version_label", text_or_null(s.latest_version_label)},
      {"update_available", s.update_available},
  };
}

void to_json(nlohmann::ordered_json& j, const AppCard& c) {
  j = nlohmann::ordered_json{
      {"id", c.id},         {"name", c.name},       {"description", c.description},
      {"status", c.status}, {"install", c.install},
  };
}

AppStatus status_from(const ManagedApp& app, const std::filesystem::path& path,
                      const Result<UpdateManifest>& manifest) {
  AppStatus status;
  status.installed = true;
  status.installed_version_number = probe_installed_value(app, path, "versionNumber");
  status.installed_version_label = probe_installed_value(app, path, "versionLabel");
  if (status.installed_version_label) {
    status.installed_version =
        apply_post_process(*status.installed_version_label, app.post_process);
  }
  if (!manifest) return status;
  status.latest_version_number = manifest->version_number;
  status.latest_version_label = manifest->version_label;
  if (manifest->version_label) {
    status.latest_version = apply_post_process(*manifest->version_label, app.post_process);
  } else {
    status.latest_version = manifest->version_number;
  }
  // The joined forms are for display only: whole versions decide.
  const auto latest = latest_release(*manifest), installed = installed_release(status);
  // Both sides must be known: 1.10 against an installed 1.9 sets the flag, while a missing version
  // or one that cannot be parsed leaves it false.
  if (latest && installed) status.update_available = is_newer(*latest, *installed);
  return status;
}

std::optional<std::string> latest_release(const UpdateManifest& manifest) {
  return manifest.version_number ? manifest.version_number : manifest.version_label;
}

std::optional<std::string> installed_release(const AppStatus& status) {
  return status.installed_version_number ? status.installed_version_number
                                         : status.installed_version_label;
}

AppStatus get_status_for_app(const ManagedApp& app) {
  const auto path = detect_install_path(app);
  AppStatus status =
      path ? status_from(app, *path, fetch_update_manifest(app.manifest_url)) : AppStatus{};
  auto& last = last_statuses();
  // Locked only after detection and fetch are done, so that slow work does not hold up
  // last_status. When two calls for one id overlap, the one that stores last wins.
  std::lock_guard lock(last.mutex);
  last.by_id.insert_or_assign(app.id, status);
  return status;
}

std::optional<AppStatus> last_status(std::string_view id) {
  auto& last = last_statuses();
  std::lock_guard lock(last.mutex);
  const auto it = last.by_id.find(id);
  if (it == last.by_id.end()) return std::nullopt;
  return it->second;
}

AppCard card_for(const ManagedApp& app, const InstallStates& states) {
  // Needs a statement of its own: a braced list is evaluated left to right, so written in place it
  // would be read after the detection.
  InstallState install = states.get(app.id);
  return {app.id, app.name, app.description, get_status_for_app(app), std::move(install)};
}

std::vector<AppCard> get_apps_with_status(const std::vector<ManagedApp>& catalogue,
                                          const InstallStates& states) {
  std::vector<AppCard> cards;
  for (const auto& app : catalogue) cards.push_back(card_for(app, states));
  return cards;
}

}  // namespace apps_manager
