/*
 * Holds named JSON events in a HeldEvents and compares what take() hands back with a written-out
 * list. A name that is_state_event() accepts keeps a single entry, its latest, while other names
 * keep each arrival. flat() turns the events into name and payload pairs, so one comparison covers
 * content and order together.
 */
#include "shell/held_events.hpp"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

std::vector<std::pair<std::string, Json>> flat(std::vector<shell::HeldEvent> events) {
  std::vector<std::pair<std::string, Json>> out;
  for (auto& e : events) out.emplace_back(e.name, e.payload);
  return out;
}

}  // namespace

TEST(HeldEvents, StateEventsKeepTheLatestInLastArrivalOrderOneShotsKeepAll) {
  shell::HeldEvents held;
  held.hold("connection-status", Json{{"n", 1}});
  held.hold("user-idle", Json{{"n", 1}});
  held.hold("apps-download-progress", Json{{"n", 1}});
  held.hold("connection-status", Json{{"n", 2}});
  held.hold("update-available", Json{{"version", "9"}});
  held.hold("apps-download-progress", Json{{"n", 2}});
  held.hold("disk-space", Json{{"n", 1}});
  held.hold("nav-badges", Json{{"n", 1}});
  held.hold("disk-space", Json{{"n", 2}});
  held.hold("deep-link://new-url", Json::array({"vornhubapp://a"}));
  held.hold("deep-link://new-url", Json::array({"vornhubapp://a"}));

  // The place of a state event is that of its last arrival: connection-status came first and again
  // fourth, so it stands behind the first download progress with n 2. Repeats of other names stay
  // even when identical, as the two deep links show.
  const std::vector<std::pair<std::string, Json>> expected = {
      {"user-idle", Json{{"n", 1}}},
      {"apps-download-progress", Json{{"n", 1}}},
      {"connection-status", Json{{"n", 2}}},
      {"update-available", Json{{"version", "9"}}},
      {"apps-download-progress", Json{{"n", 2}}},
      {"nav-badges", Json{{"n", 1}}},
      {"disk-space", Json{{"n", 2}}},
      {"deep-link://new-url", Json::array({"vornhubapp://a"})},
      {"deep-link://new-url", Json::array({"vornhubapp://a"})},
  };
  EXPECT_EQ(flat(held.take()), expected);
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(held.take().empty());

  // A new hiding starts from nothing.
  held.hold("connection-status", Json{{"n", 3}});
  EXPECT_EQ(flat(held.take()),
            (std::vector<std::pair<std::string, Json>>{{"connection-status", Json{{"n", 3}}}}));
}

TEST(HeldEvents, OnlyMonitorValuesAreStateEvents) {
  for (const char* name : {"connection-status", "user-idle", "disk-space", "nav-badges"}) {
    EXPECT_TRUE(shell::is_state_event(name)) << name;
  }
  // The match is exact, so a different case or an empty name is no state event.
  for (const char* name : {"update-available", "deep-link://new-url", "apps-download-progress",
                           "frontend-ready", "Connection-Status", ""}) {
    EXPECT_FALSE(shell::is_state_event(name)) << name;
  }
}
