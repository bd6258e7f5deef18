// Counts the steps by which the process changes files under one folder (creating, writing,
// truncating, renaming, removing, changing a mode) and, when asked, kills it with SIGKILL right
// after the n-th, so that a test sees the files as a crash between any two steps leaves them.
// The process is linked with `-Wl,--wrap` for each call (tests/CMakeLists.txt): the storage code
// under test runs unchanged.
#pragma once

#include <filesystem>

namespace kill_at_step {

// Counts steps under `dir` from now on; `kill_after` > 0 kills after that many since the first
// mark.
void watch(const std::filesystem::path& dir, long kill_after);
// Counting starts again from zero.
void mark();
// Steps since the last mark.
long steps();

}  // namespace kill_at_step
