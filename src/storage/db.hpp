// The encrypted database: the key hierarchy behind it (master key → vault → database key), the
// `db_open` and `db_exec` commands and the connection they share through `DbState`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "storage/db_state.hpp"
#include "storage/secret_store.hpp"
#include "storage/vault.hpp"

struct sqlite3;

namespace storage {

struct DbConnection {
  sqlite3* handle = nullptr;
  explicit DbConnection(sqlite3* h) : handle(h) {}
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;
  ~DbConnection();
};

}  // namespace storage

namespace db {

inline constexpr std::string_view DB_FILE = ".local.db";
inline constexpr std::string_view VAULT_CLIENT = "vornhub";
inline constexpr std::string_view DB_KEY_RECORD = "wu_bwd_z2";
inline constexpr std::string_view NOT_OPENED = "DB not opened";
inline constexpr std::string_view POISONED = "DB mutex poisoned";

enum class DbErrorKind { Vault, Sqlite, Io, KeyLength, KeyMissing };

struct DbError {
  DbErrorKind kind;
  std::string detail;      // Vault, Sqlite, Io
  std::size_t length = 0;  // KeyLength
  std::string text() const;
};

struct OpenOptions {
  int vault_work_factor = vault::WORK_FACTOR;
};

// The database key from the vault, or a new one saved into it. The error is a `DbError` text.
Result<storage::Key32> load_or_create_db_key(const std::filesystem::path& dir,
                                             const storage::Key32& master_key,
                                             const OpenOptions& options = {});

// Builds the key hierarchy, opens ".local.db" in `dir` and swaps the connection into `state`.
// `service` is the application identifier; `dir` the resolved local data directory or its error.
Status db_open(storage::DbState& state, storage::SecretStore& store, std::string_view service,
               const Result<std::filesystem::path>& dir, const OpenOptions& options = {});

// Runs exactly one statement that returns no rows; the number of rows it changed.
Result<std::uint64_t> db_exec(storage::DbState& state, std::string_view sql);

// Whether a pragma of this name (any case) reads or changes the key or the cipher: page scripts
// may not run those through `db_exec`.
bool is_key_pragma(std::string_view name);

// The version the linked SQLCipher reports, empty when the codec is missing.
std::string cipher_version(sqlite3* db);

}  // namespace db
