#include "common/strict_base64.hpp"

#include <glib.h>

#include <string>

namespace strict_base64 {

// GLib's decoder passes over what it cannot read; text is base64 only when encoding the bytes read
// gives it back exactly, which also rules out wrong padding and stray bits.
std::optional<std::vector<unsigned char>> decode(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n') compact += c;
  }
  gsize size = 0;
  guchar* bytes = g_base64_decode(compact.c_str(), &size);
  gchar* again = g_base64_encode(bytes, size);
  std::optional<std::vector<unsigned char>> out;
  if (compact == again) out.emplace(bytes, bytes + size);
  g_free(again);
  g_free(bytes);
  return out;
}

}  // namespace strict_base64
