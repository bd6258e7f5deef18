// The path resolver: per-user directories after the XDG base-directory rules.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/host.hpp"

namespace shell {

Result<std::filesystem::path> resolve_dir(host::Dir dir, std::string_view identifier);

}  // namespace shell
