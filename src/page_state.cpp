/*
 * Guards one JSON value with its mutex, so that replacing it, copying it out and changing its
 * route cannot interleave.
 */
#include "page_state.hpp"

#include "common/json_input.hpp"

namespace page_state {

Status keep(KeptPage& kept, host::Json value) {
  if (!value.is_object()) return Error{"the page state must be an object"};
  // The limit counts serialised bytes, measured before the lock is taken; exactly 65536 still
  // pass.
  if (json_input::dump(value).size() > MAX_KEPT_BYTES) return Error{"the page state is too large"};
  std::lock_guard lock(kept.mutex);
  kept.value = std::move(value);
  return success();
}

host::Json kept(KeptPage& kept) {
  std::lock_guard lock(kept.mutex);
  return kept.value;
}

void set_route(KeptPage& kept, const std::string& route) {
  std::lock_guard lock(kept.mutex);
  // An object already kept retains its other fields.
  if (!kept.value.is_object()) kept.value = host::Json::object();
  kept.value["route"] = route;
}

}  // namespace page_state
