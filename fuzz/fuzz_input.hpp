// Helpers shared by the harnesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at NUL bytes, so one input can carry several texts.
inline std::vector<std::string_view> parts(std::string_view input, std::size_t at_most) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < at_most) {
    const auto nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  out.push_back(input);
  return out;
}

// A property every input must keep; a breach is a crash libFuzzer reports with the input.
inline void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace fuzz
