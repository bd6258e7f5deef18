// What the page posts to the bridge: the JSON text of {cmd, args}. Read in one place, so the
// bridge and the fuzz harnesses check messages the same way.
#pragma once

#include <string>
#include <string_view>

#include "common/host.hpp"

namespace shell {

struct PageMessage {
  std::string cmd;
  host::Json args;  // an empty object when the page sent none, or null
};

// The message in `text`, or "malformed message: expected {cmd, args}". A document nested deeper
// than json_input allows is malformed too.
Result<PageMessage> read_page_message(std::string_view text);

// A text argument of a shell operation, or `fallback` when it is missing or not a text.
inline std::string string_arg(const host::Json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace shell
