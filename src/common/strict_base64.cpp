#include "common/strict_base64.hpp"

#include <array>
#include <string>

namespace strict_base64 {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int PADDING = -1;
constexpr int INVALID = -2;

constexpr std::array<int, 256> make_values() {
  std::array<int, 256> values{};
  values.fill(INVALID);
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int>(i);
  }
  values['='] = PADDING;
  return values;
}

constexpr std::array<int, 256> VALUES = make_values();

}  // namespace

// Written out rather than taken from a library: the libraries at hand each cost a start what
// reading a key's shape is not worth (libsodium and libcrypto are loaded on their first call, and
// GLib's decoder passes over what it cannot read). The unit test holds it to libsodium's reading.
std::optional<std::vector<unsigned char>> decode(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n') compact += c;
  }
  if (compact.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(compact.size() / 4 * 3);
  for (std::size_t at = 0; at < compact.size(); at += 4) {
    int v[4];
    for (int i = 0; i < 4; ++i) v[i] = VALUES[static_cast<unsigned char>(compact[at + i])];
    const bool last = at + 4 == compact.size();
    // Padding only closes the text: one or two characters at the very end.
    const int padded = v[3] != PADDING ? 0 : v[2] != PADDING ? 1 : 2;
    if (padded > 0 && !last) return std::nullopt;
    for (int i = 0; i < 4 - padded; ++i) {
      if (v[i] < 0) return std::nullopt;
    }
    const unsigned bits = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) |
                          (padded < 2 ? unsigned(v[2]) << 6 : 0u) |
                          (padded < 1 ? unsigned(v[3]) : 0u);
    // The bits past the last whole byte must be zero, or two texts would give the same bytes.
    if ((padded == 1 && (v[2] & 0x3) != 0) || (padded == 2 && (v[1] & 0xF) != 0)) {
      return std::nullopt;
    }
    out.push_back(static_cast<unsigned char>(bits >> 16));
    if (padded < 2) out.push_back(static_cast<unsigned char>(bits >> 8));
    if (padded < 1) out.push_back(static_cast<unsigned char>(bits));
  }
  return out;
}

}  // namespace strict_base64
