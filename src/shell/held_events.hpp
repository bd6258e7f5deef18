// Events for a hidden page: a hidden till must not wake its web process every few seconds, yet
// the page must be current the moment it is shown again. State events (a monitor's latest value)
// keep only their latest payload; one-shot events keep every payload, in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

struct HeldEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

// Events whose payload replaces the one before: only the latest matters to a page.
bool is_state_event(std::string_view name);

class HeldEvents {
 public:
  // Keeps the event. A state event replaces an earlier one of its name and moves to the end, so
  // the events come back in the order they last arrived.
  void hold(std::string_view name, nlohmann::ordered_json payload);
  // Everything held, in delivery order; the queue is empty afterwards.
  std::vector<HeldEvent> take();
  bool empty() const { return events_.empty(); }

 private:
  std::vector<HeldEvent> events_;
};

}  // namespace shell
