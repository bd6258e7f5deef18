#pragma once

#include <optional>
#include <string_view>

namespace apps_manager {

// Release order on whole versions: dotted numbers of any length (a missing component counts as 0,
// leading zeros are allowed, a lone number may carry a "+"), then an optional "-" pre-release and
// "+" build metadata, ordered by semantic-versioning precedence (build metadata ignored).
// Negative, zero or positive as `a` is older than, the same as or newer than `b`; nothing when
// either text is no such version, and then neither may replace the other.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Whether `latest` is newer than `installed` by compare_versions; never for texts that cannot be
// compared.
bool is_newer(std::string_view latest, std::string_view installed);

// Semantic-versioning precedence (build metadata ignored): negative, zero or positive as `a` is
// lower than, equal to or higher than `b`; nothing when either is not a semantic version.
std::optional<int> semver_precedence(std::string_view a, std::string_view b);

}  // namespace apps_manager
