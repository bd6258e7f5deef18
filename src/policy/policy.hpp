// Settings an organisation sets once for every machine: JSON files in a managed folder (fixed for
// the user) and a recommended one (defaults the user may change). Each folder's `*.json` files are
// read in name order, a later file winning key by key. A file that is not JSON, an unknown key or
// a value of the wrong type costs one warning and only that file or key: a till must always start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace policy {

inline constexpr std::string_view SYSTEM_DIR = "/etc/vornhub/policies";
inline constexpr std::string_view DIR_VARIABLE = "VORNHUB_POLICY_DIR";
inline constexpr std::string_view MANAGED = "managed";
inline constexpr std::string_view RECOMMENDED = "recommended";

// One folder's values; a key no file sets stays empty.
struct Values {
  std::optional<std::string> language;  // "en", "sl" or "sr"
  std::optional<bool> start_with_login;
  std::optional<bool> show_window_at_start;
  std::optional<bool> update_notice;
  std::optional<bool> notifications;
  std::optional<std::string> metrics_directory;  // an absolute path
  std::optional<std::string> apps_origin;
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_pubkey;
  std::optional<std::string> installer_pubkey;
  std::optional<std::string> probe_url;
  std::optional<std::vector<std::string>> fetch_patterns;
  std::optional<std::vector<std::string>> link_hosts;
};

struct Policies {
  Values managed;
  Values recommended;
};

struct Loaded {
  Policies policies;
  std::vector<std::string> warnings;  // one line per bad file or key, to log as WARN
};

// The keys a policy file may hold, in the order the documentation lists them.
std::vector<std::string_view> known_keys();

// Applies one file's text over `into`; `file` names it in the warnings.
Values apply_policy_text(Values into, const std::string& file, std::string_view text,
                         std::vector<std::string>& warnings);

// Every `*.json` file of `folder` in name order; a missing folder sets nothing.
Values read_folder(const std::filesystem::path& folder, std::vector<std::string>& warnings);

// Both folders under `dir`.
Loaded read_policies(const std::filesystem::path& dir);

// `VORNHUB_POLICY_DIR` when set, else `system_dir`; but `system_dir` whenever its managed folder
// holds a policy, with a warning.
std::filesystem::path policy_dir(const char* (*lookup)(const char*),
                                 const std::filesystem::path& system_dir,
                                 std::vector<std::string>& warnings);

// The process's policies, read once. Start-up logs the warnings.
const Loaded& loaded();
const Policies& policies();

// A managed value first, then `fallback` (the environment or the user's own choice), then the
// recommended one.
template <class T>
std::optional<T> decide(const std::optional<T>& managed, const std::optional<T>& fallback,
                        const std::optional<T>& recommended) {
  if (managed) return managed;
  if (fallback) return fallback;
  return recommended;
}

// The fixed answer of a command that would change a setting a managed policy fixes
// ("ui.language is set by your organisation's policy"), or nothing when it is free.
std::optional<std::string> locked_setting_error(const Policies& p, std::string_view setting_key);

// What the Settings page needs to know: for each of its settings ("ui.language",
// "app.auto_start") that a policy sets, the value and whether a managed policy fixes it.
nlohmann::ordered_json settings_for_page(const Policies& p);

}  // namespace policy
