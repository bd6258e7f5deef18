// What the command decoders share, whichever file holds them: a module's answer turned into the
// page's reply, and state the program registered, fetched by type.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "commands.hpp"

namespace commands {

// A module's answer as the page gets it: the error text, or the value (null when there is none).
template <class T>
Result<Json> to_reply(Result<T> result) {
  if (!result) return Error{result.error()};
  if constexpr (std::is_same_v<T, std::monostate>)
    return Json(nullptr);
  else
    return Json(std::move(*result));
}

template <class T>
Result<std::shared_ptr<T>> shared(host::Host& host, std::string_view what) {
  auto value = host.state().get<T>();
  if (!value) return Error{std::string(what) + " is not available"};
  return value;
}

}  // namespace commands
