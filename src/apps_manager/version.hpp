#pragma once

#include <string_view>

namespace apps_manager {

// Whether `latest` is newer than `installed`: as plain numbers when both are, else as semantic
// versions when both are, else whenever the texts differ.
bool is_newer(std::string_view latest, std::string_view installed);

}  // namespace apps_manager
