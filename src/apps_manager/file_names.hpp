// Installer file names: taken from the installer's URL, and made safe to use in the download
// folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace apps_manager {

// The last path segment of an absolute URL, exactly as written; none when it is empty.
std::optional<std::string> file_name_from_url(std::string_view url);

// Removes what a file name must not hold (separators, wildcards, control characters); a name of
// only dots becomes empty; at most 255 bytes.
std::string sanitize_file_name(std::string_view name);

}  // namespace apps_manager
