// The status card of each managed application, as the Programs & Apps page shows it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps_manager/catalogue.hpp"
#include "apps_manager/install_state.hpp"
#include "apps_manager/manifest.hpp"
#include "common/result.hpp"

namespace apps_manager {

struct AppStatus {
  bool installed = false;
  std::optional<std::string> installed_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> installed_version_number;
  std::optional<std::string> installed_version_label;
  std::optional<std::string> latest_version_number;
  std::optional<std::string> latest_version_label;
  bool update_available = false;
};

struct AppCard {
  std::string id;
  std::string name;
  std::string description;
  AppStatus status;
  InstallState install;
};

void to_json(nlohmann::ordered_json& j, const AppStatus& s);
void to_json(nlohmann::ordered_json& j, const AppCard& c);

// The status of an application installed at `path`, against its manifest (or the error of
// fetching it). Never fails: whatever cannot be read stays null.
AppStatus status_from(const ManagedApp& app, const std::filesystem::path& path,
                      const Result<UpdateManifest>& manifest);

// The whole version a release is ordered by: its "versionNumber", or its "versionLabel" where it
// has no number; none when it names neither.
std::optional<std::string> latest_release(const UpdateManifest& manifest);
std::optional<std::string> installed_release(const AppStatus& status);

// Never fails: whatever cannot be found or fetched stays null. No request for an application
// that is not installed.
AppStatus get_status_for_app(const ManagedApp& app);

// What the last detection of `id` found, for the machine's health; nothing before the first.
std::optional<AppStatus> last_status(std::string_view id);

// The card of one application. Its install state is taken before the detection: a card whose
// installer ends meanwhile then carries an older revision than the card that follows the end.
AppCard card_for(const ManagedApp& app, const InstallStates& states = install_states());

// One card per catalogue record, in order, one application after the other.
std::vector<AppCard> get_apps_with_status(const std::vector<ManagedApp>& catalogue,
                                          const InstallStates& states = install_states());

}  // namespace apps_manager
