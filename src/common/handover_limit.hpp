// What a later start may hand to the running one. A real command line is a few hundred bytes; the
// cap keeps any peer on the session bus from flooding the program's output, its log and its
// memory with one call.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace handover {

inline constexpr std::size_t MAX_BYTES = 64 * 1024;

// Each text counts with the NUL that ends it in a C argument list, so a flood of empty arguments
// counts too; the working directory is part of the hand-over as well.
inline std::size_t bytes_of(std::span<const std::string_view> argv, std::string_view cwd) {
  std::size_t total = cwd.size() + 1;
  for (const auto arg : argv) total += arg.size() + 1;
  return total;
}

// The log line's text when the hand-over is over the cap.
inline Status check(std::span<const std::string_view> argv, std::string_view cwd) {
  const std::size_t bytes = bytes_of(argv, cwd);
  if (bytes <= MAX_BYTES) return success();
  return Error{"Single instance: refused a hand-over of " + std::to_string(bytes) +
               " bytes of arguments (at most " + std::to_string(MAX_BYTES) + ")"};
}

}  // namespace handover
