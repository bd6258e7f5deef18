#pragma once

#include <optional>
#include <string_view>

namespace apps_manager {

// Whether `latest` is newer than `installed`: as plain numbers when both are, else as semantic
// versions when both are, else whenever the texts differ.
bool is_newer(std::string_view latest, std::string_view installed);

// Semantic-versioning precedence (build metadata ignored): negative, zero or positive as `a` is
// lower than, equal to or higher than `b`; nothing when either is not a semantic version.
std::optional<int> semver_precedence(std::string_view a, std::string_view b);

}  // namespace apps_manager
