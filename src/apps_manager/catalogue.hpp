// The maker's desktop applications this program manages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apps_manager {

enum class PostProcess { JoinMajorMinor };

struct VersionProbe {
  std::string relative_path;
  std::string key;  // requested name, and the local name of the element holding the value
  std::optional<std::string> attribute;
  std::optional<PostProcess> post_process;
};

struct ManagedApp {
  std::string id;
  std::string name;
  std::string description;
  std::string manifest_url;
  std::vector<std::string> linux_paths;
  std::vector<VersionProbe> version_probes;
  std::optional<PostProcess> post_process;
};

// The catalogue for an apps server origin ("https://host", no trailing slash), in card order.
std::vector<ManagedApp> build_catalogue(std::string_view apps_origin);

// The catalogue of this process, for the configured apps server.
extern const std::vector<ManagedApp>& MANAGED_APPS;

const ManagedApp* find_app(const std::vector<ManagedApp>& catalogue, std::string_view id);

}  // namespace apps_manager
