// Minisign signatures (Ed25519, over the file or over its BLAKE2b-512 hash) of downloaded files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace apps_manager {

// `signature` is a minisign signature file, as text or base64 of that text; `public_key` is the
// key's base64 line, or base64 of a whole public key file. Success only when the file is exactly
// what the key's owner signed, trusted comment included.
Status verify_minisign(const std::filesystem::path& file, std::string_view signature,
                       std::string_view public_key);

// Shape checks for values carried before any file is verified against them: `text` is base64 of
// a minisign public key file (comment line, Ed25519 key line), or of a signature file (comment
// line, a signature line of either algorithm).
bool is_minisign_public_key_file(std::string_view text);
bool is_minisign_signature_file(std::string_view text);

// The trusted comment of a minisign signature (text, or base64 of it); none without one. It is
// only worth believing once `verify_minisign` has accepted the signature, which covers it.
std::optional<std::string> minisign_trusted_comment(std::string_view signature);

}  // namespace apps_manager
