// Whole-file replacement that a crash cannot leave half done.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.hpp"

namespace storage {

// Whether the new content must survive a power cut (two syncs), or only never be seen half
// written: enough for a copy that is written again whenever it is found missing or different.
enum class Sync { Durable, ReplaceOnly };

// Writes `bytes` to a sibling temporary file ("{path}.XXXXXX", created exclusively with `mode`),
// syncs it, renames it over `path` and syncs the directory. The temporary file is removed on
// failure; the old file is then untouched.
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         mode_t mode, Sync sync = Sync::Durable);

// A path exists when its own metadata can be read (a dangling link exists).
bool path_exists(const std::filesystem::path& path);

}  // namespace storage
