// Start with login on Linux: an XDG autostart entry in ~/.config/autostart.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "storage/autostart.hpp"

namespace platform {

// `home` is the user's home directory; the Exec line names `exec_path`.
std::shared_ptr<autostart::LoginEntry> xdg_login_entry(std::filesystem::path home, std::string name,
                                                       std::filesystem::path exec_path);

// The login entry of this process: $HOME, the AppImage it runs from (APPIMAGE, believed only
// while the executable lies inside APPDIR) or its own executable, looked up at each enable.
std::shared_ptr<autostart::LoginEntry> current_login_entry(std::string name);

}  // namespace platform
