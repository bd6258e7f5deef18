/*
 * Builds the process's settings by picking one source for each value. settings_from_env knows only
 * environment variables and the defaults here; settings_from starts from its result and then
 * decides again each field that a policy may set. The environment is reached only through the
 * lookup passed in, and settings() supplies the real one and keeps the result for the life of the
 * process.
 */
#include "config/settings.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace config {
namespace {

constexpr std::string_view DEFAULT_APPS_ORIGIN = "https://apps.vornpos.com";
constexpr std::string_view DEFAULT_UPDATE_ENDPOINT =
    "https://apps.vornpos.com/VORNHub/.updates/latest.json";
constexpr std::string_view DEFAULT_UPDATE_PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjJDMjQ2Mjg1MEVBRUMzClJXVERyZzZGWWlRc0My"
    "TG5taFp2Q04vUVZQa05uZm5oUFlieExIeHRDcCtiTkdnNklzMFZYeEZjCg==";
constexpr std::string_view DEFAULT_INSTALLER_PUBKEY =
    "RWTDrg6FYiQsC2LnmhZvCN/QVPkNnfnhPYbxLHxtCp+bNGg6Is0VXxFc";
constexpr std::string_view DEFAULT_PROBE_URL = "https://www.cloudflarestatus.com";
// Off until start-up and memory are measured with it on a desktop.
constexpr std::string_view DEFAULT_WEB_SANDBOX = "0";
constexpr std::string_view DEFAULT_FETCH_PATTERNS =
    "https://www.google.com/*,https://www.cloudflarestatus.com/*";
// The sites the title bar links to (ui/src/links.js).
constexpr std::string_view DEFAULT_LINK_HOSTS = "vornpos.com,vornlabs.com,hub.vornpos.com";

// A variable that is set but empty counts as unset, so exporting it blank falls through to the
// next source instead of blanking the setting. The text is copied, so the result does not depend
// on the lookup's buffer.
std::optional<std::string> env_value(EnvLookup lookup, const char* name) {
  const char* v = lookup(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string value_or(EnvLookup lookup, const char* name, std::string_view fallback) {
  return env_value(lookup, name).value_or(std::string(fallback));
}

// Three minutes: long enough that a window closed and opened again soon after finds its page still
// there, short enough that a till hidden all day spends nearly all of it without one.
constexpr double DEFAULT_PAGE_END_AFTER_HIDDEN_S = 180;

// Reads a number of seconds, fractions allowed, and keeps the fallback unless the text is wholly a
// number in range: "90" gives 90000 ms, while "90s" or "-1" leaves 180 s.
std::chrono::milliseconds seconds_or(EnvLookup lookup, const char* name, double fallback) {
  double seconds = fallback;
  if (const char* v = lookup(name); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const double parsed = std::strtod(v, &end);
    // The upper bound of one year keeps the conversion to milliseconds well inside long long, and
    // NaN fails both comparisons.
    if (end != v && *end == '\0' && parsed >= 0 && parsed <= 86400.0 * 365) seconds = parsed;
  }
  // The cast truncates, so a positive value under 0.001 s becomes 0, which has its own meaning for
  // the hidden page.
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// Runs of separators yield no empty items. For "a, b" the comma ends "a", the space at index 2
// gives an empty piece that is skipped, and "b" runs to the end.
std::vector<std::string> split_patterns(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = text.find_first_of(", \t\n", i);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > i) out.emplace_back(text.substr(i, stop - i));
    i = stop + 1;
  }
  return out;
}

using Text = std::optional<std::string> policy::Values::*;
using List = std::optional<std::vector<std::string>> policy::Values::*;

// The member pointer selects the same field in both the managed and the recommended values, so one
// call cannot mix two settings.
std::string decided(const policy::Policies& p, Text key, EnvLookup lookup, const char* name,
                    std::string_view fallback) {
  return policy::decide(p.managed.*key, env_value(lookup, name), p.recommended.*key)
      .value_or(std::string(fallback));
}

std::vector<std::string> decided_list(const policy::Policies& p, List key, EnvLookup lookup,
                                      const char* name, std::string_view fallback) {
  std::optional<std::vector<std::string>> env;
  // A variable holding only separators, such as ",", is passed on as a present but empty list,
  // unlike an unset one.
  if (auto text = env_value(lookup, name)) env = split_patterns(*text);
  return policy::decide(p.managed.*key, env, p.recommended.*key).value_or(split_patterns(fallback));
}

// Flags have no environment variable, so the middle source is passed as empty.
bool decided_flag(const policy::Policies& p, std::optional<bool> policy::Values::*key,
                  bool fallback) {
  return policy::decide(p.managed.*key, std::optional<bool>{}, p.recommended.*key)
      .value_or(fallback);
}

}  // namespace

Settings settings_from(EnvLookup lookup, const policy::Policies& p) {
  using V = policy::Values;
  // Unsigned installers, the web sandbox, the hidden-page delay and the engine levers are not
  // reassigned below, so no policy affects them.
  Settings s = settings_from_env(lookup);
  s.apps_origin = decided(p, &V::apps_origin, lookup, "VORNHUB_APPS_ORIGIN", DEFAULT_APPS_ORIGIN);
  s.update_endpoint =
      decided(p, &V::update_endpoint, lookup, "VORNHUB_UPDATE_ENDPOINT", DEFAULT_UPDATE_ENDPOINT);
  s.update_pubkey =
      decided(p, &V::update_pubkey, lookup, "VORNHUB_UPDATE_PUBKEY", DEFAULT_UPDATE_PUBKEY);
  s.installer_pubkey = decided(p, &V::installer_pubkey, lookup, "VORNHUB_INSTALLER_PUBKEY",
                               DEFAULT_INSTALLER_PUBKEY);
  s.probe_url = decided(p, &V::probe_url, lookup, "VORNHUB_PROBE_URL", DEFAULT_PROBE_URL);
  s.fetch_patterns =
      decided_list(p, &V::fetch_patterns, lookup, "VORNHUB_FETCH_PATTERNS", DEFAULT_FETCH_PATTERNS);
  s.link_hosts = decided_list(p, &V::link_hosts, lookup, "VORNHUB_LINK_HOSTS", DEFAULT_LINK_HOSTS);
  s.metrics_directory =
      policy::decide(p.managed.metrics_directory, {}, p.recommended.metrics_directory).value_or("");
  s.show_window_at_start = decided_flag(p, &V::show_window_at_start, true);
  s.update_notice = decided_flag(p, &V::update_notice, true);
  s.notifications = decided_flag(p, &V::notifications, true);
  return s;
}

Settings settings_from_env(EnvLookup lookup) {
  // Designated initialisers must follow the order in which Settings declares its fields.
  return Settings{
      .apps_origin = value_or(lookup, "VORNHUB_APPS_ORIGIN", DEFAULT_APPS_ORIGIN),
      .update_endpoint = value_or(lookup, "VORNHUB_UPDATE_ENDPOINT", DEFAULT_UPDATE_ENDPOINT),
      .update_pubkey = value_or(lookup, "VORNHUB_UPDATE_PUBKEY", DEFAULT_UPDATE_PUBKEY),
      .installer_pubkey = value_or(lookup, "VORNHUB_INSTALLER_PUBKEY", DEFAULT_INSTALLER_PUBKEY),
      .allow_unsigned_installers = value_or(lookup, "VORNHUB_ALLOW_UNSIGNED_INSTALLERS", "") == "1",
      .probe_url = value_or(lookup, "VORNHUB_PROBE_URL", DEFAULT_PROBE_URL),
      .fetch_patterns =
          split_patterns(value_or(lookup, "VORNHUB_FETCH_PATTERNS", DEFAULT_FETCH_PATTERNS)),
      .link_hosts = split_patterns(value_or(lookup, "VORNHUB_LINK_HOSTS", DEFAULT_LINK_HOSTS)),
      .web_process_sandbox = value_or(lookup, "VORNHUB_WEB_SANDBOX", DEFAULT_WEB_SANDBOX) == "1",
      .metrics_directory = {},
      .page_end_after_hidden =
          seconds_or(lookup, "VORNHUB_PAGE_END_AFTER_HIDDEN", DEFAULT_PAGE_END_AFTER_HIDDEN_S),
      .engine_levers = split_patterns(value_or(lookup, "VORNHUB_ENGINE_LEVERS", "")),
  };
}

const Settings& settings() {
  // The static is initialised once, even with concurrent first callers, so later environment
  // changes have no effect. The lambda is needed because getenv returns char*, which does not
  // match the EnvLookup pointer type.
  static const Settings s = settings_from(
      [](const char* n) -> const char* { return std::getenv(n); }, policy::policies());
  return s;
}

}  // namespace config
