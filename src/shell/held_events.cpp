/*
 * Queues events until take() empties the queue, merging state events as they arrive.
 */
#include "shell/held_events.hpp"
#include "events.hpp"

#include <algorithm>
#include <utility>

namespace shell {

bool is_state_event(std::string_view name) {
  return std::ranges::find(events::STATE_EVENTS, name) != std::end(events::STATE_EVENTS);
}

void HeldEvents::hold(std::string_view name, nlohmann::ordered_json payload) {
  if (is_state_event(name)) {
    // Held A1, B1 and then A2, all state events, come back as B1, A2.
    std::erase_if(events_, [name](const HeldEvent& e) { return e.name == name; });
  }
  events_.push_back({std::string(name), std::move(payload)});
}

std::vector<HeldEvent> HeldEvents::take() {
  return std::exchange(events_, {});
}

}  // namespace shell
