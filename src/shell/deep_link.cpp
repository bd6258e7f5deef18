#include "shell/deep_link.hpp"

#include <algorithm>
#include <cctype>

namespace shell {
namespace {

// The scheme of an absolute URL, lower-cased; empty when the text is not one.
std::string scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

}  // namespace

std::vector<std::string> deep_links_in_args(std::span<const std::string> args,
                                            std::span<const std::string_view> schemes) {
  std::vector<std::string> links;
  for (const auto& a : args) {
    const std::string scheme = scheme_of(a);
    if (!scheme.empty() && std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) {
      links.push_back(a);
    }
  }
  return links;
}

}  // namespace shell
