// Plain-data stand-ins for the desktop's credential store and login entry, for logic tests only;
// the real ones are tested against a real keyring and real files.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "storage/autostart.hpp"
#include "storage/secret_store.hpp"

struct MapSecretStore : storage::SecretStore {
  std::map<std::string, std::string> entries;  // account -> secret bytes
  std::string failure;                         // when set, reads fail with it
  std::string write_failure;                   // when set, writes fail with it
  int writes = 0;

  Status open_entry(const storage::EntryAddress&) override { return success(); }
  storage::SecretRead read_secret(const storage::EntryAddress& a) override {
    if (!failure.empty()) return {storage::ReadOutcome::Failure, {}, failure};
    auto it = entries.find(a.account);
    if (it == entries.end()) return {storage::ReadOutcome::NoEntry, {}, {}};
    return {storage::ReadOutcome::Found,
            storage::SecureBytes(reinterpret_cast<const std::uint8_t*>(it->second.data()),
                                 it->second.size()),
            {}};
  }
  storage::SecretRead read_password(const storage::EntryAddress& a) override {
    return read_secret(a);
  }
  Status write_secret(const storage::EntryAddress& a,
                      std::span<const std::uint8_t> secret) override {
    if (!write_failure.empty()) return Error{write_failure};
    ++writes;
    entries[a.account].assign(reinterpret_cast<const char*>(secret.data()), secret.size());
    return success();
  }
};

struct FakeLoginEntry : autostart::LoginEntry {
  bool enabled = false;
  std::string failure;  // when set, every operation fails with it
  Result<bool> is_enabled() override {
    if (!failure.empty()) return Error{failure};
    return enabled;
  }
  Status enable() override { return set(true); }
  Status disable() override { return set(false); }
  Status set(bool v) {
    if (!failure.empty()) return Error{failure};
    enabled = v;
    return success();
  }
};
