// The mount table of /proc/self/mountinfo and the choice of the mount that holds a path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace monitors {

// Mount points in table order, with the kernel's octal escapes (\040 and the like) decoded.
// Lines that do not have the mountinfo shape are skipped.
std::vector<std::string> parse_mountinfo(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Index of the mount point that is the longest whole-component prefix of `path` (length in bytes
// of its UTF-8 text); the first of equal length wins. Nothing when no mount point is a prefix.
std::optional<std::size_t> choose_mount(const std::vector<std::string>& mount_points,
                                        std::string_view path);

}  // namespace monitors
