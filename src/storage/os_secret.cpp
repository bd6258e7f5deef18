/*
 * Finds the 32-byte master key in the credential store. A raw entry is used as it stands, a base64
 * one is decoded and written back raw, and a missing one leads to a new random key unless a vault
 * file exists. Converted and new keys both pass through store_and_return, so the next start finds
 * them in raw form.
 */
#include "storage/os_secret.hpp"

#include <sodium.h>

#include <system_error>

#include "storage/atomic_file.hpp"

namespace os_secret {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view SPACE = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(SPACE);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(SPACE);
  return s.substr(b, e - b + 1);
}

std::string_view as_text(const storage::SecureBytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string invalid_length(std::size_t n) {
  return "Keychain master key invalid length: " + std::to_string(n) + " (expected 32 bytes).";
}

Result<storage::Key32> store_and_return(storage::SecretStore& store,
                                        const storage::EntryAddress& address,
                                        const storage::Key32& key) {
  // A key that could not be stored is not returned, so the caller never works with one that the
  // next start could not find.
  if (auto w = store.write_secret(address, key.bytes); !w) return Error{w.error()};
  return key;
}

}  // namespace

storage::EntryAddress master_key_address(std::string_view service) {
  return {std::string(ENTRY_TARGET), std::string(service), std::string(ENTRY_ACCOUNT)};
}

bool decode_key_text(std::string_view text, storage::Key32& out) {
  const auto t = trim(text);
  if (sodium_init() < 0) return false;
  std::size_t len = 0;
  const char* end = nullptr;
  storage::Key32 tmp;
  // A 43-character text decodes to 32 bytes; anything longer cannot.
  std::uint8_t buf[48];
  const int rc = sodium_base642bin(buf, sizeof buf, t.data(), t.size(), nullptr, &len, &end,
                                   sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  // With `end` given, the decoder stops at the first foreign character and still reports success.
  // A 43-character key followed by `=` decodes to 32 bytes and is refused only by the `end` test.
  const bool ok = rc == 0 && end == t.data() + t.size() && len == 32;
  if (ok) std::copy(buf, buf + 32, out.bytes.begin());
  // Wiped on failure too, since a rejected text may have left part of a key in the buffer.
  storage::wipe(buf, sizeof buf);
  return ok;
}

Result<storage::Key32> load_or_create_master_key_32(storage::SecretStore& store,
                                                    std::string_view service,
                                                    const std::filesystem::path& data_dir) {
  const auto address = master_key_address(service);
  if (auto opened = store.open_entry(address); !opened) return Error{opened.error()};
  const bool vault_exists = storage::path_exists(data_dir / VAULT_FILE);

  auto read = store.read_secret(address);
  switch (read.outcome) {
    case storage::ReadOutcome::Found: {
      storage::Key32 key;
      // Length is tested first: 32 bytes are the key itself even if they happen to be printable,
      // while 43 base64 characters go on to the text branch.
      if (read.bytes.size() == 32) {
        std::copy(read.bytes.data(), read.bytes.data() + 32, key.bytes.begin());
        return key;
      }
      if (storage::is_utf8(as_text(read.bytes)) && decode_key_text(as_text(read.bytes), key)) {
        return store_and_return(store, address, key);
      }
      return Error{invalid_length(read.bytes.size())};
    }
    case storage::ReadOutcome::NoEntry: {
      storage::Key32 key;
      auto text = store.read_password(address);
      if (text.outcome == storage::ReadOutcome::Found &&
          decode_key_text(as_text(text.bytes), key)) {
        return store_and_return(store, address, key);
      }
      if (vault_exists) return Error{std::string(REFUSAL)};
      if (!storage::os_random(key.bytes)) return Error{"Keychain error: no random source"};
      return store_and_return(store, address, key);
    }
    // A failed read does not mean there is no entry; making a new key here could overwrite the one
    // the vault needs.
    case storage::ReadOutcome::Failure:
      break;
  }
  return Error{"Keychain error: " + read.error};
}

}  // namespace os_secret
