// The operating system's credential store, one entry at a time. The real one is the desktop's
// Secret Service (src/platform/secret_service.cpp); unit tests use a map.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"
#include "storage/secure_bytes.hpp"

namespace storage {

struct EntryAddress {
  std::string target;
  std::string service;
  std::string account;
};

enum class ReadOutcome { Found, NoEntry, Failure };

struct SecretRead {
  ReadOutcome outcome = ReadOutcome::Failure;
  SecureBytes bytes;  // Found only
  std::string error;  // Failure only
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Checks the address; the error is the store's own text.
  virtual Status open_entry(const EntryAddress& address) = 0;
  virtual SecretRead read_secret(const EntryAddress& address) = 0;
  // The same entry read as a text password: found only when the bytes are UTF-8 without NUL.
  virtual SecretRead read_password(const EntryAddress& address) = 0;
  // Creates the entry or replaces its secret.
  virtual Status write_secret(const EntryAddress& address,
                              std::span<const std::uint8_t> secret) = 0;
};

}  // namespace storage
