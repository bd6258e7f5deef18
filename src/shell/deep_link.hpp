// Deep links: URLs of the program's own schemes found on its command line.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

std::vector<std::string> deep_links_in_args(std::span<const std::string> args,
                                            std::span<const std::string_view> schemes);

}  // namespace shell
