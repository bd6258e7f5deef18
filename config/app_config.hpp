// The compiled-in configuration: identity, the main window record, service settings and the
// permission set of the main window.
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

// Shell operations the main window may call, as service and operation. Anything not listed is
// refused by the bridge; opener paths and fetch URLs are further limited by their scopes.
struct Permission {
  std::string_view service;
  std::string_view op;
};

inline constexpr std::string_view PERMITTED_WINDOW_LABEL = "main";

inline constexpr Permission MAIN_WINDOW_PERMISSIONS[] = {
    {"app", "version"},
    {"app", "name"},
    {"app", "shell_version"},
    {"app", "identifier"},
    {"app", "bundle_type"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"event", "emit"},
    {"event", "emit_to"},
    {"window", "title"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "scale_factor"},
    {"window", "theme"},
    {"window", "is_visible"},
    {"window", "is_focused"},
    {"window", "is_maximized"},
    {"window", "is_minimized"},
    {"window", "is_resizable"},
    {"window", "is_decorated"},
    {"window", "toggle_maximize"},
    {"window", "set_title"},
    {"webview", "get_all_webviews"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"webview", "internal_toggle_devtools"},
    {"path", "resolve_directory"},
    {"path", "join"},
    {"path", "dirname"},
    {"path", "basename"},
    {"path", "normalize"},
    {"opener", "open_url"},
    {"opener", "reveal_item_in_dir"},
    {"opener", "open_path"},
    {"autostart", "enable"},
    {"autostart", "disable"},
    {"autostart", "is_enabled"},
    {"http", "fetch"},
    {"http", "fetch_send"},
    {"http", "fetch_read_body"},
    {"http", "fetch_cancel"},
    {"http", "fetch_cancel_body"},
    {"updater", "check"},
    {"updater", "download"},
    {"updater", "install"},
    {"updater", "download_and_install"},
    {"deep-link", "get_current"},
};

// The only file the opener may open: the application log, relative to the application data
// directory.
inline constexpr std::string_view OPENER_PATH_SCOPE = "vornhub.log";

}  // namespace config
