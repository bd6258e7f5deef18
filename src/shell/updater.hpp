// The updater service: reads the program's update manifest and compares versions. On this
// platform an update is only announced; downloading and installing answer an error.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "monitors/update_checker.hpp"
#include "shell/app.hpp"

namespace shell {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file
  std::string current_version;
};

inline constexpr std::size_t MAX_MANIFEST_BYTES = 1024 * 1024;

std::unique_ptr<Service> updater_service(UpdaterConfig config);

// An updater from the registered updater service; an error when there is none or its
// configuration cannot work.
Result<std::unique_ptr<update_checker::Updater>> build_updater(App& app);

// "linux-x86_64" and the like: operating system and processor joined by a hyphen.
std::string platform_target();

// Checks that `pubkey` is base64 of a minisign public key file (comment line, Ed25519 key line).
Status check_minisign_public_key(std::string_view pubkey);

// An update when the manifest's version is newer than `current` (semantic-versioning
// precedence), nothing when it is not, or an error for a manifest that cannot be used.
Result<std::optional<update_checker::UpdateInfo>> evaluate_manifest(std::string_view body,
                                                                    std::string_view current,
                                                                    std::string_view target);

}  // namespace shell
