// Base64 read strictly: the standard alphabet, the padding it needs, no stray bits, nothing after
// it. Line breaks are skipped wherever they fall. Any other text is not base64.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace strict_base64 {

std::optional<std::vector<unsigned char>> decode(std::string_view text);

}  // namespace strict_base64
