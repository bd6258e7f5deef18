#include "shared_values.hpp"

#include <nlohmann/json.hpp>

#include "events.hpp"

namespace events {

std::string shared_values_script() {
  nlohmann::ordered_json names = nlohmann::ordered_json::object();
  for (const auto& e : PAGE_EVENTS) names[std::string(e.key)] = e.name;
  const nlohmann::ordered_json values = {{"events", names}, {"maxDriftMs", MAX_DRIFT_MS}};
  return "(()=>{const v=" + values.dump() +
         ";Object.freeze(v.events);Object.defineProperty(window,'__VORN_SHARED__',"
         "{value:Object.freeze(v)});})();\n";
}

}  // namespace events
