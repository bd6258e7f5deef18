// The program's update manifest: where to ask, how to read the answer and whether it names a newer
// release. The request itself goes through net/.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitors/update_checker.hpp"

namespace update_checker {

struct ManifestConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file
  std::string current_version;
};

inline constexpr std::size_t MAX_MANIFEST_BYTES = 1024 * 1024;
// Longer than any release's version: what the status bar, tray and notification would show.
inline constexpr std::size_t MAX_VERSION_CHARS = 64;

// An updater that asks each endpoint in turn; an error when the configuration cannot work.
Result<std::unique_ptr<Updater>> manifest_updater(ManifestConfig config);

// "linux-x86_64" and the like: operating system and processor joined by a hyphen.
std::string platform_target();

// Checks that `pubkey` is base64 of a minisign public key file (comment line, Ed25519 key line).
Status check_minisign_public_key(std::string_view pubkey);

// Whether the manifest is announced: an update when its version is newer than `current`
// (semantic-versioning precedence) and the package's signature for `target` names this program
// ("app:vornhub") at that version in a trusted comment verified against `pubkey`; nothing when
// it is not newer; an error for a manifest that cannot be used or believed.
Result<std::optional<UpdateInfo>> evaluate_manifest(std::string_view body, std::string_view current,
                                                    std::string_view target,
                                                    std::string_view pubkey);

}  // namespace update_checker
