// Update manifests: the JSON document on the apps server naming an application's latest version
// and, per operating system, where its installer is.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "net/cancel.hpp"

namespace apps_manager {

struct PlatformEntry {
  std::string url;
  std::optional<std::string> signature;
};

struct UpdateManifest {
  std::optional<std::string> version_number;  // "versionNumber"
  std::optional<std::string> version_label;   // "versionLabel"
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::map<std::string, std::string>> urls;
  std::map<std::string, nlohmann::json> extra;  // every other member, as written
};

inline constexpr std::string_view PLATFORM_KEY = "linux";

// Parses a manifest document; any JSON or shape error gives "error decoding response body".
Result<UpdateManifest> parse_update_manifest(std::string_view body);

// GET with our client settings, over HTTPS on every hop, then parse. Error texts are the ones
// shown to the user; a hop that is not HTTPS gives "Manifest fetch failed: {url}: leaves HTTPS".
// Bounded like the program's own update manifest; `cancel` stops the fetch from another thread.
inline constexpr std::size_t MAX_APP_MANIFEST_BYTES = 1024 * 1024;
inline constexpr std::chrono::milliseconds APP_MANIFEST_CONNECT_TIME{10000};
inline constexpr std::chrono::milliseconds APP_MANIFEST_TOTAL_TIME{30000};
inline constexpr std::string_view MANIFEST_FETCH_CANCELLED = "Download cancelled.";
Result<UpdateManifest> fetch_update_manifest(const std::string& url, net::Cancel* cancel = nullptr);

// The installer URL for this system: "platforms", then "urls", then a top-level string.
std::optional<std::string> manifest_url_for_current_os(const UpdateManifest& manifest);

// The "platforms" entry for this system, when the installer URL comes from there.
const PlatformEntry* platform_entry_for_current_os(const UpdateManifest& manifest);

}  // namespace apps_manager
