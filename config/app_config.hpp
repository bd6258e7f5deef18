// The compiled-in configuration: identity, the main window record, icons and deep-link schemes,
// and the window and file the page's shell operations are limited to.
#pragma once

#include <array>
#include <string_view>

namespace config {

inline constexpr std::string_view PRODUCT_NAME = "vornhub";
inline constexpr std::string_view VERSION = "0.1.0";
inline constexpr std::string_view IDENTIFIER = "com.vornpos.hub";
inline constexpr std::string_view DESCRIPTION =
    "VORN Hub - Manage your VORN POS System, Apps and Data";

struct WindowRecord {
  std::string_view label;
  std::string_view url;  // path of the entry page inside the embedded interface
  std::string_view title;
  int width, height;
  int min_width, min_height, max_width, max_height;
  bool resizable, maximizable, minimizable, closable;
  bool visible, centered, decorations;
  bool fullscreen, always_on_top, skip_taskbar;
};

inline constexpr WindowRecord MAIN_WINDOW{
    .label = "main",
    .url = "index.html",
    .title = DESCRIPTION,
    .width = 800,
    .height = 600,
    .min_width = 800,
    .min_height = 600,
    .max_width = 800,
    .max_height = 600,
    .resizable = false,
    .maximizable = false,
    .minimizable = true,
    .closable = true,
    .visible = false,
    .centered = true,
    .decorations = true,
    .fullscreen = false,
    .always_on_top = false,
    .skip_taskbar = false,
};

// Bundle icons; the first two are also compiled into the program as its default window icon.
inline constexpr std::array<std::string_view, 5> BUNDLE_ICONS = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.ico"};

inline constexpr std::array<std::string_view, 2> DEEP_LINK_SCHEMES = {"vornhubapp",
                                                                      "vornpos-vornhub"};

// The one window the page's shell operations are granted to.
inline constexpr std::string_view PERMITTED_WINDOW_LABEL = "main";

// The only file the opener may open: the application log, relative to the application data
// directory.
inline constexpr std::string_view OPENER_PATH_SCOPE = "vornhub.log";

}  // namespace config
