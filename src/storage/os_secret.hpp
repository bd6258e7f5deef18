// The master key: 32 random bytes that live only in the OS credential store.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "storage/secret_store.hpp"

namespace os_secret {

inline constexpr std::string_view ENTRY_TARGET = "User";
inline constexpr std::string_view ENTRY_ACCOUNT = "bknuhlejmt-rkhhhp-lzi-g7";
inline constexpr std::string_view VAULT_FILE = ".vault.hold";

inline constexpr std::string_view REFUSAL =
    "Keychain master key is missing but vault exists. Refusing to generate a new key because it "
    "would make the existing vault unreadable. Restore keychain access / fix app identity "
    "mismatch, or perform an explicit factory reset.";

storage::EntryAddress master_key_address(std::string_view service);

// Reads the key, converts the older base64 text form, or creates it when neither the entry nor
// a vault exists. `service` is the application identifier.
Result<storage::Key32> load_or_create_master_key_32(storage::SecretStore& store,
                                                    std::string_view service,
                                                    const std::filesystem::path& data_dir);

// Unpadded standard base64 of exactly 32 bytes after trimming white space; false otherwise.
bool decode_key_text(std::string_view text, storage::Key32& out);

}  // namespace os_secret
