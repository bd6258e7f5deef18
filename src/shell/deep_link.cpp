/*
 * Picks out the arguments whose URL scheme is in the given list, keeping their order and any
 * duplicates.
 */
#include "shell/deep_link.hpp"

#include <algorithm>

#include "shell/opener_url.hpp"

namespace shell {

std::vector<std::string> deep_links_in_args(std::span<const std::string> args,
                                            std::span<const std::string_view> schemes) {
  std::vector<std::string> links;
  for (const auto& a : args) {
    const std::string scheme = url_scheme(a);
    // An empty scheme is rejected even if the list holds an empty entry.
    if (!scheme.empty() && std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) {
      links.push_back(a);
    }
  }
  return links;
}

}  // namespace shell
