/*
 * Builds the list of managed applications for one server origin and keeps a single copy for the
 * process, made from the settings on first use.
 */
#include "apps_manager/catalogue.hpp"

#include "config/settings.hpp"

namespace apps_manager {
namespace {

// Neither probe has a rule of its own, so `probe_installed_value` returns these values unjoined;
// JoinMajorMinor is set on the application instead.
std::vector<VersionProbe> standard_probes() {
  return {
      {"META-INF/AIR/application.xml", "versionLabel", std::nullopt, std::nullopt},
      {"META-INF/AIR/application.xml", "versionNumber", std::nullopt, std::nullopt},
  };
}

const std::vector<ManagedApp>& configured_catalogue() {
  static const std::vector<ManagedApp> catalogue = build_catalogue(config::settings().apps_origin);
  return catalogue;
}

}  // namespace

std::vector<ManagedApp> build_catalogue(std::string_view apps_origin) {
  const std::string origin(apps_origin);
  return {
      {"vornpos",
       "VORN POS",
       "invoice register system at your Point-Of-Sale.",
       origin + "/VORNPOS/.latest.json",
       {"/opt/vornpos/VORNPOS", "/usr/local/bin/vornpos", "/usr/bin/vornpos"},
       standard_probes(),
       PostProcess::JoinMajorMinor},
      {"vornoffice",
       "VORN Office",
       "the management app for your VORN POS system.",
       origin + "/VORNOffice/.latest.json",
       {"/opt/vornoffice/VORNOffice", "/usr/local/bin/vornoffice", "/usr/bin/vornoffice"},
       standard_probes(),
       PostProcess::JoinMajorMinor},
  };
}

// Bound during static initialisation, so initialisers in other source files must not rely on it.
const std::vector<ManagedApp>& MANAGED_APPS = configured_catalogue();

// The result points into `catalogue` and lasts only as long as that vector is unchanged; an
// unknown id gives null.
const ManagedApp* find_app(const std::vector<ManagedApp>& catalogue, std::string_view id) {
  for (const auto& app : catalogue) {
    if (app.id == id) return &app;
  }
  return nullptr;
}

}  // namespace apps_manager
