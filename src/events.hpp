// Values the page and the core share: the names of the events the core emits and the limits both
// judge by. The shell hands them to the page (`window.__VORN_SHARED__`), so neither side restates
// them.
#pragma once

#include <cstdint>
#include <string_view>

namespace events {

inline constexpr std::string_view CONNECTION_STATUS = "connection-status";
inline constexpr std::string_view USER_IDLE = "user-idle";
inline constexpr std::string_view DISK_SPACE = "disk-space";
inline constexpr std::string_view NAV_BADGES = "nav-badges";
inline constexpr std::string_view UPDATE_AVAILABLE = "update-available";
inline constexpr std::string_view DOWNLOAD_PROGRESS = "apps-download-progress";
// An application's card, detected afresh: its installer has ended, or the window was shown again.
inline constexpr std::string_view APP_CARD = "apps-card";
// An application's install state each time it moves ({id, install}): whatever page is loaded
// follows a download it did not start.
inline constexpr std::string_view APP_INSTALL_STATE = "apps-install-state";
inline constexpr std::string_view DEEP_LINK_NEW_URL = "deep-link://new-url";
// Sent by the page once it listens for what the core emits.
inline constexpr std::string_view FRONTEND_READY = "frontend-ready";

// The names the page reads (`shared().events.KEY`), each under its key. A name missing here
// reaches the page as undefined, and its listener hears nothing.
struct PageEvent {
  std::string_view key;
  std::string_view name;
};
inline constexpr PageEvent PAGE_EVENTS[] = {
    {"CONNECTION_STATUS", CONNECTION_STATUS},
    {"USER_IDLE", USER_IDLE},
    {"DISK_SPACE", DISK_SPACE},
    {"NAV_BADGES", NAV_BADGES},
    {"UPDATE_AVAILABLE", UPDATE_AVAILABLE},
    {"DOWNLOAD_PROGRESS", DOWNLOAD_PROGRESS},
    {"APP_CARD", APP_CARD},
    {"APP_INSTALL_STATE", APP_INSTALL_STATE},
    {"DEEP_LINK_NEW_URL", DEEP_LINK_NEW_URL},
    {"FRONTEND_READY", FRONTEND_READY},
};

// Events whose payload replaces the one before: a monitor's latest value is all a page needs.
inline constexpr std::string_view STATE_EVENTS[] = {CONNECTION_STATUS, USER_IDLE, DISK_SPACE,
                                                    NAV_BADGES};

// A clock further than this from the probe's is "bad" on the Start page and notified.
inline constexpr std::uint64_t MAX_DRIFT_MS = 300000;

}  // namespace events
