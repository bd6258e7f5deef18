// The program's data directory: it holds the vault and the database, so only its owner may
// enter it or change what is in it.
#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace storage {

// Creates `dir` (and missing parents, which keep the umask's mode) as 0700 whatever the umask.
// An existing directory of this user, or the one its symlink names, is set to 0700; one of
// another user is left alone. The system's error text when `dir` is not a directory or cannot
// be made.
Status make_private_dir(const std::filesystem::path& dir);

// For a directory whose owner decides who may stand in for the program (an instance lock and its
// socket): created as above, but an existing one that is a link, belongs to another user or that
// others may write is refused, never changed: "{dir} is not a directory that only this user can
// write".
Status claim_private_dir(const std::filesystem::path& dir);

}  // namespace storage
