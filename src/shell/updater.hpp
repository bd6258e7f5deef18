// The updater service: holds where the program's update manifest is and with which key; the
// manifest's reading is in monitors/update_manifest. On this platform an update is only
// announced; downloading and installing answer an error.
#pragma once

#include <memory>
#include <string_view>

#include "monitors/update_manifest.hpp"
#include "shell/app.hpp"

namespace shell {

std::unique_ptr<Service> updater_service(update_checker::ManifestConfig config);

// An updater from the registered updater service; an error when there is none or its
// configuration cannot work.
Result<std::unique_ptr<update_checker::Updater>> build_updater(App& app);

// Checks for an update on the runtime and answers on the main thread: the update, null when there
// is none, or why the check failed.
void check_for_update(App& app, Reply reply);

inline constexpr std::string_view UPDATE_INSTALL_REFUSED =
    "VORN Hub only announces updates on Linux: install the new version with the system's package "
    "manager";

}  // namespace shell
