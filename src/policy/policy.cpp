/*
 * Reads policy files from a managed and a recommended folder into two sets of optional values and
 * tells the settings code which values are fixed. A table maps each JSON key to its kind and its
 * member of Values, and one loop checks and stores every key through it. Bad files and keys are
 * skipped with a warning, so the rest still applies. The result is built once, at the first call
 * of loaded(), and policies() hands out part of it; files changed later have no effect until the
 * process starts again.
 */
#include "policy/policy.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

namespace policy {
namespace {

using Json = nlohmann::json;
using TextField = std::optional<std::string> Values::*;
using FlagField = std::optional<bool> Values::*;
using ListField = std::optional<std::vector<std::string>> Values::*;

enum class Kind { Language, Boolean, Text, AbsolutePath, TextList };

// kind and member must agree: Boolean goes with a FlagField, TextList with a ListField and the
// other kinds with a TextField. The compiler does not check this, and a mismatch makes the
// conversion in store throw.
struct Key {
  std::string_view name;
  Kind kind;
  std::variant<TextField, FlagField, ListField> member;
};

// Allowing installers without a signature is deliberately not here: what a till runs must not
// depend on a file someone can drop into a folder.
const std::array<Key, 13> KEYS{{
    {"language", Kind::Language, &Values::language},
    {"startWithLogin", Kind::Boolean, &Values::start_with_login},
    {"showWindowAtStart", Kind::Boolean, &Values::show_window_at_start},
    {"updateNotice", Kind::Boolean, &Values::update_notice},
    {"notifications", Kind::Boolean, &Values::notifications},
    {"metricsDirectory", Kind::AbsolutePath, &Values::metrics_directory},
    {"appsOrigin", Kind::Text, &Values::apps_origin},
    {"updateEndpoint", Kind::Text, &Values::update_endpoint},
    {"updatePubkey", Kind::Text, &Values::update_pubkey},
    {"installerPubkey", Kind::Text, &Values::installer_pubkey},
    {"probeUrl", Kind::Text, &Values::probe_url},
    {"fetchPatterns", Kind::TextList, &Values::fetch_patterns},
    {"linkHosts", Kind::TextList, &Values::link_hosts},
}};

const Key* find_key(std::string_view name) {
  const auto* it =
      std::find_if(KEYS.begin(), KEYS.end(), [&](const Key& k) { return k.name == name; });
  return it == KEYS.end() ? nullptr : it;
}

// Wording for the warning about a rejected value; keep it in step with what fits accepts.
std::string_view expected(Kind kind) {
  switch (kind) {
    case Kind::Language:
      return "\"en\", \"sl\" or \"sr\"";
    case Kind::Boolean:
      return "true or false";
    case Kind::Text:
      return "a non-empty string";
    case Kind::AbsolutePath:
      return "an absolute path";
    case Kind::TextList:
      return "a list of non-empty strings";
  }
  return "";
}

// Checks the type before any conversion, so get does not throw on a wrong one. The number 1 is not
// a Boolean, and \"\" is not a Text.
bool fits(Kind kind, const Json& v) {
  switch (kind) {
    case Kind::Language:
      return v.is_string() && (v == "en" || v == "sl" || v == "sr");
    case Kind::Boolean:
      return v.is_boolean();
    case Kind::Text:
      return v.is_string() && !v.get<std::string>().empty();
    case Kind::AbsolutePath:
      return v.is_string() && v.get<std::string>().starts_with('/');
    case Kind::TextList:
      // all_of holds for an empty array, so [] is accepted and sets an empty list, which differs
      // from leaving the key out.
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) {
               return e.is_string() && !e.get<std::string>().empty();
             });
  }
  return false;
}

// The visitor is instantiated for each member type and takes the type to read from the optional
// itself: bool for a FlagField, for instance.
void store(Values& into, const Key& key, const Json& v) {
  std::visit(
      [&](auto member) {
        using Field = std::remove_reference_t<decltype(into.*member)>;
        into.*member = v.get<typename Field::value_type>();
      },
      key.member);
}

}  // namespace

std::vector<std::string_view> known_keys() {
  std::vector<std::string_view> out;
  for (const auto& k : KEYS) out.push_back(k.name);
  return out;
}

// Lays one file over the values gathered so far. Keys it does not name, or gives a wrong value
// for, keep what an earlier file set; a list replaces the earlier list and is not merged with it.
Values apply_policy_text(Values into, const std::string& file, std::string_view text,
                         std::vector<std::string>& warnings) {
  // The false turns parse exceptions off, so malformed or empty text comes back as a discarded
  // value and not as a throw.
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    warnings.push_back("Policy: " + file + ": not a JSON object, file ignored");
    return into;
  }
  for (const auto& [name, value] : doc.items()) {
    const Key* key = find_key(name);
    if (key == nullptr) {
      warnings.push_back("Policy: " + file + ": unknown key \"" + name + "\", ignored");
    } else if (!fits(key->kind, value)) {
      warnings.push_back("Policy: " + file + ": key \"" + name + "\" must be " +
                         std::string(expected(key->kind)) + ", ignored");
    } else {
      store(into, *key, value);
    }
  }
  return into;
}

Values read_folder(const std::filesystem::path& folder, std::vector<std::string>& warnings) {
  Values values;
  std::error_code ec;
  // A missing folder is the normal case without policies, so it gives empty values and no warning.
  if (!std::filesystem::is_directory(folder, ec)) return values;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".json" && entry.is_regular_file(ec))
      files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the later name win. With 10-base.json and
  // 20-shop.json both setting language, the second decides. The order is by characters, so 9.json
  // comes after 10.json.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Catches a file that could not be opened. An empty one sets the fail bit on text and not on
    // in, so it goes on to be reported as not a JSON object.
    if (!in) {
      warnings.push_back("Policy: " + file.string() + ": cannot be read, file ignored");
      continue;
    }
    values = apply_policy_text(std::move(values), file.string(), text.str(), warnings);
  }
  return values;
}

Loaded read_policies(const std::filesystem::path& dir) {
  Loaded loaded;
  loaded.policies.managed = read_folder(dir / MANAGED, loaded.warnings);
  loaded.policies.recommended = read_folder(dir / RECOMMENDED, loaded.warnings);
  return loaded;
}

namespace {

// Looks at names only: a .json file with broken content counts too. A missing folder gives the end
// iterator at once, hence false.
bool holds_policies(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().extension() == ".json") return true;
  return false;
}

}  // namespace

// The environment is reached through lookup, a plain function pointer, so a lambda passed here
// cannot capture anything.
std::filesystem::path policy_dir(const char* (*lookup)(const char*),
                                 const std::filesystem::path& system_dir,
                                 std::vector<std::string>& warnings) {
  const char* dir = lookup(std::string(DIR_VARIABLE).c_str());
  if (dir == nullptr || *dir == '\0') return system_dir;
  // What an organisation fixes must not be undone by a variable any user can set.
  if (holds_policies(system_dir / MANAGED)) {
    warnings.push_back("Policy: " + std::string(DIR_VARIABLE) +
                       " ignored: " + (system_dir / MANAGED).string() + " holds managed policies");
    return system_dir;
  }
  return dir;
}

// Initialisation of the static runs once even when several threads arrive together, and the
// reference stays valid until the process exits.
const Loaded& loaded() {
  static const Loaded l = [] {
    std::vector<std::string> warnings;
    const auto dir = policy_dir([](const char* n) -> const char* { return std::getenv(n); },
                                SYSTEM_DIR, warnings);
    Loaded read = read_policies(dir);
    // Warnings about the choice of folder go ahead of those from the files in it.
    read.warnings.insert(read.warnings.begin(), warnings.begin(), warnings.end());
    return read;
  }();
  return l;
}

const Policies& policies() {
  return loaded().policies;
}

std::optional<std::string> locked_setting_error(const Policies& p, std::string_view setting_key) {
  // Tests whether a managed value is present, not what it is: start_with_login set to false locks
  // the setting as well. Recommended values do not lock.
  const bool locked = (setting_key == "ui.language" && p.managed.language) ||
                      (setting_key == "app.auto_start" && p.managed.start_with_login);
  if (!locked) return std::nullopt;
  return std::string(setting_key) + " is set by your organisation's policy";
}

// A managed value hides a recommended one, and a setting with neither is left out. Managed \"sl\"
// with recommended \"en\" gives ui.language the value \"sl\" and locked true. The keys here must
// match those in locked_setting_error, or the page would show a lock that is not enforced.
nlohmann::ordered_json settings_for_page(const Policies& p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto add = [&](std::string_view key, const auto& managed, const auto& recommended) {
    if (managed)
      out[std::string(key)] = {{"value", *managed}, {"locked", true}};
    else if (recommended)
      out[std::string(key)] = {{"value", *recommended}, {"locked", false}};
  };
  add("ui.language", p.managed.language, p.recommended.language);
  add("app.auto_start", p.managed.start_with_login, p.recommended.start_with_login);
  return out;
}

}  // namespace policy
