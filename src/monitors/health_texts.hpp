// The words the core shows people about the machine's health (tray lines, notification
// summaries), in one place so they are translated together and never drift apart. Log lines stay
// English and are not here.
#pragma once

#include <string>
#include <string_view>

namespace health_texts {

inline constexpr std::string_view PRODUCT = "VORN Hub";

// The connection, as the status bar words it.
inline constexpr std::string_view CHECKING = "Checking…";
inline constexpr std::string_view ONLINE = "Online";
inline constexpr std::string_view OFFLINE = "Offline";

// What the tray's attention icon means, for screen readers.
inline constexpr std::string_view ATTENTION_ICON = "Needs attention";

// The Start page's own warnings.
inline constexpr std::string_view DRIFT_WARNING = "Time drift is more than 5 minutes!";
inline constexpr std::string_view DISK_WARNING =
    "Relevant disk volume is running low on free space!";

// "Update available: v{version}".
inline std::string update_available(std::string_view version) {
  return "Update available: v" + std::string(version);
}

// "VORN Hub — {state}", the tray item's title.
inline std::string tray_title(std::string_view state) {
  return std::string(PRODUCT) + " — " + std::string(state);
}

}  // namespace health_texts
