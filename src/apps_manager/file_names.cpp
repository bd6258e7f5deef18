#include "apps_manager/file_names.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "net/url.hpp"

namespace apps_manager {
namespace {

constexpr std::size_t MAX_NAME_BYTES = 255;

// Byte length of the UTF-8 sequence starting with `lead` (1 for stray bytes).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace

std::optional<std::string> file_name_from_url(std::string_view url) {
  const auto path = net::url_path(url);
  if (!path) return std::nullopt;
  const std::string& p = *path;
  if (!p.starts_with("/")) return std::nullopt;
  const std::string last = p.substr(p.rfind('/') + 1);
  if (last.empty()) return std::nullopt;
  return last;
}

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    std::size_t len = std::min(sequence_length(c), name.size() - i);
    // A lead byte without its continuation bytes stands alone: it must not swallow a NUL, a
    // separator or a control character that follows it.
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) len = 1;
    }
    const bool forbidden = len == 1 && (c < 0x20 || std::strchr("/?<>\\:*|\"", c) != nullptr);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (!forbidden && !c1 && c != 0) out.append(name.substr(i, len));
    i += len;
  }
  if (out.size() > MAX_NAME_BYTES) {
    // Step back over a character the cut would split; stray continuation bytes are characters of
    // their own, so the cut never moves more than three bytes.
    std::size_t cut = MAX_NAME_BYTES;
    for (std::size_t back = 1; back <= 3; ++back) {
      const auto b = static_cast<unsigned char>(out[cut - back]);
      if ((b & 0xC0) == 0x80) continue;
      if (sequence_length(b) > back) cut -= back;
      break;
    }
    out.resize(cut);
  }
  // Checked after the cut, which could otherwise leave only a dot.
  if (out.find_first_not_of('.') == std::string::npos) out.clear();
  return out;
}

}  // namespace apps_manager
