// A plain copy of the interface language outside the encrypted database. The choice is no
// secret, and reading it must not open the database: that would ask the keyring at login. The
// database keeps the record the Settings page reads; this copy is written with it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace storage {

inline constexpr const char* LANGUAGE_SETTING = "ui.language";
inline constexpr const char* LANGUAGE_FILE = "ui-language";

// The language code in a stored settings value ("\"sl\"" gives "sl"); none for a value that is
// not a JSON string.
std::optional<std::string> language_in_setting(std::string_view stored);

// Replaces `{dir}/ui-language` with the code and a newline.
Status write_language_copy(const std::filesystem::path& dir, std::string_view code);

// The code kept in `{dir}/ui-language`; none when the file is missing, unreadable or too long.
std::optional<std::string> read_language_copy(const std::filesystem::path& dir);

}  // namespace storage
