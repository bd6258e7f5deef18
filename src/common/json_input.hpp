// JSON that comes from outside the program (servers, the page). The reader itself is iterative,
// but copying, comparing and writing a value recurse once per nesting level, so a document nested
// a hundred thousand deep would exhaust the stack later on. Such documents are refused here.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json_input {

// Deeper than any document we exchange, far shallower than what a thread's stack can copy.
inline constexpr int MAX_DEPTH = 128;

// Parses `text`. An invalid document, or one nested deeper than MAX_DEPTH, comes back discarded
// (`is_discarded()`). `watch`, when given, sees the parse events as nlohmann's own parser
// callback would, and may discard values the same way; it sees nothing once the document is
// known to be too deep.
template <class Json>
Json parse(std::string_view text, const typename Json::parser_callback_t& watch = nullptr) {
  bool too_deep = false;
  Json doc = Json::parse(
      text.begin(), text.end(),
      [&](int depth, typename Json::parse_event_t event, Json& parsed) {
        if (too_deep) return false;
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= MAX_DEPTH) {
          too_deep = true;
          return false;
        }
        return watch ? watch(depth, event, parsed) : true;
      },
      false);
  if (too_deep) return Json(Json::value_t::discarded);
  return doc;
}

// Writes a value as compact JSON text; text that is not valid UTF-8 (which can only have come
// from outside) is written with replacement characters instead of throwing.
template <class Json>
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace json_input
