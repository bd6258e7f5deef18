/*
 * Decides touch mode and builds the script that defines the shared values as a read-only property
 * of `window`.
 */
#include "shared_values.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

#include "events.hpp"

namespace events {

bool touch_mode(bool seat_has_touch, const char* variable) {
  if (variable != nullptr) {
    const std::string_view value(variable);
    if (value == "1") return true;
    if (value == "0") return false;
  }
  // Reached for an unset variable and for a value other than exactly "1" or "0", such as "true".
  return seat_has_touch;
}

std::string shared_values_script(const SharedStart& start) {
  nlohmann::ordered_json names = nlohmann::ordered_json::object();
  for (const auto& e : PAGE_EVENTS) names[std::string(e.key)] = e.name;
  const nlohmann::ordered_json values = {
      {"events", names}, {"maxDriftMs", MAX_DRIFT_MS}, {"touch", start.touch}};
  // Object.freeze is shallow, so the nested events object is frozen on its own first.
  return "(()=>{const v=" + values.dump() +
         ";Object.freeze(v.events);Object.defineProperty(window,'__VORN_SHARED__',"
         "{value:Object.freeze(v)});})();\n";
}

}  // namespace events
