// Minisign signatures of downloaded files: Ed25519 over the file's BLAKE2b-512 hash ("ED", what
// minisign writes). Legacy signatures over the whole file ("Ed") are refused: checking one would
// mean holding the whole installer in memory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace apps_manager {

inline constexpr std::string_view SIGNATURE_MISMATCH =
    "The installer's signature does not match; it was not started.";
inline constexpr std::string_view LEGACY_SIGNATURE =
    "The installer is signed the legacy way (over the whole file), which is not accepted; it was "
    "not started.";

// `signature` is a minisign signature file, as text or base64 of that text; `public_key` is the
// key's base64 line, or base64 of a whole public key file. Success only when the file is exactly
// what the key's owner signed, trusted comment included. The file is read in pieces.
Status verify_minisign(const std::filesystem::path& file, std::string_view signature,
                       std::string_view public_key);

// The trusted comment of `signature`, once its global signature verifies under `public_key`. It
// covers the signature and the comment only, so what a release claims can be checked before its
// file is fetched.
Result<std::string> verified_trusted_comment(std::string_view signature,
                                             std::string_view public_key);

// Shape check for a key carried before anything is verified against it: `text` is base64 of a
// minisign public key file (comment line, Ed25519 key line).
bool is_minisign_public_key_file(std::string_view text);

}  // namespace apps_manager
