// The few words about the machine's health that are not the interface's own texts: the program's
// name in the tray item's title. Everything else the core
// says to people comes from the interface's catalogues (ui_text), so it is translated once.
#pragma once

#include <string>
#include <string_view>

namespace health_texts {

inline constexpr std::string_view PRODUCT = "VORN Hub";

// "VORN Hub — {state}", the tray item's title.
inline std::string tray_title(std::string_view state) {
  return std::string(PRODUCT) + " — " + std::string(state);
}

}  // namespace health_texts
