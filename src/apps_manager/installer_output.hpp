// What an installer prints: its standard output and error go to a file of their own, one per
// install, in a folder only this user can read, so that a failed install can be explained.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace apps_manager {

// Only the end of a talkative installer is worth keeping.
inline constexpr std::size_t INSTALLER_OUTPUT_KEPT = 64 * 1024;
// Files of earlier installs of one application kept beside the newest.
inline constexpr std::size_t INSTALLER_OUTPUTS_PER_APP = 5;

// An open output file. The descriptor is close-on-exec; the launch hands it to the installer as
// its standard output and error, and the owner closes it afterwards.
struct InstallerOutput {
  std::filesystem::path path;
  int fd = -1;
};

// Creates "{dir}/{app_id}-{UTC time}-XXXXXX.log" (0600) in the private folder `dir`, which is
// made when missing, and removes the application's oldest files beyond the number kept.
Result<InstallerOutput> open_installer_output(const std::filesystem::path& dir,
                                              std::string_view app_id);

// Cuts the file down to its last `limit` bytes, starting after a line break where one falls in
// the first quarter of what is kept. A shorter file is left alone.
Status keep_output_tail(const std::filesystem::path& path,
                        std::size_t limit = INSTALLER_OUTPUT_KEPT);

// The file's last `max_lines` lines (at most `max_bytes` of them), without a final line break;
// empty when the file is empty or cannot be read. The bytes are the installer's own: whoever
// writes them as JSON replaces what is not UTF-8.
std::string output_last_lines(const std::filesystem::path& path, std::size_t max_lines = 20,
                              std::size_t max_bytes = 4096);

}  // namespace apps_manager
