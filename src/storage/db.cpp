/*
 * Opens the encrypted database and runs single SQL statements on it. `db_open` obtains the master
 * key from the secret store, uses it to unlock the vault, takes the database key from there and
 * keys a SQLite connection with it. The finished connection goes into the shared `DbState`, where
 * `db_exec` finds it under the same lock; until `db_open` has succeeded once, `db_exec` answers
 * with an error. Failures travel back as text, mostly built through `DbError`.
 */
#include "storage/db.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "storage/atomic_file.hpp"

#include "app_log/app_log.hpp"
#include "storage/os_secret.hpp"
#include "storage/private_dir.hpp"

namespace storage {
// sqlite3_close_v2 accepts null, and with statements still unfinalized it postpones the real close
// until they are gone.
DbConnection::~DbConnection() {
  sqlite3_close_v2(handle);
}
}  // namespace storage

namespace db {
namespace {

using storage::Key32;

Error err(DbErrorKind kind, std::string detail) {
  return Error{DbError{kind, std::move(detail)}.text()};
}

Error sqlite_err(sqlite3* db) {
  return err(DbErrorKind::Sqlite, db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

// Finalizes on every return path; a null statement is harmless, so a failed prepare needs no
// special case.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

// First column of the first row of a query, or empty.
std::string query_text(sqlite3* db, const char* sql) {
  // A failed prepare, no row and a NULL column all give the same empty string, so a caller cannot
  // tell them apart.
  Stmt st;
  if (sqlite3_prepare_v2(db, sql, -1, &st.s, nullptr) != SQLITE_OK) return {};
  if (sqlite3_step(st.s) != SQLITE_ROW) return {};
  const auto* t = sqlite3_column_text(st.s, 0);
  return t != nullptr ? reinterpret_cast<const char*>(t) : "";
}

// Page scripts reach `db_exec`: they may not attach other files or touch the key and cipher.
int deny_key_and_attach(void*, int action, const char* arg1, const char*, const char*,
                        const char*) {
  if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
  if (action == SQLITE_PRAGMA && arg1 != nullptr && db::is_key_pragma(arg1)) return SQLITE_DENY;
  return SQLITE_OK;
}

constexpr const char* TUNING =
    "PRAGMA journal_mode = WAL;PRAGMA synchronous = NORMAL;PRAGMA busy_timeout = 5000;"
    "PRAGMA temp_store = MEMORY;PRAGMA cache_size = -20000;";
// Runs at every open; IF NOT EXISTS leaves tables that are already there untouched.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS settings (sett_key TEXT PRIMARY KEY, sett_val TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "created_at INTEGER NOT NULL);";

Result<std::shared_ptr<storage::DbConnection>> open_keyed(const std::filesystem::path& file,
                                                          const Key32& key) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Takes ownership before rc is checked, since a failed open can still return a handle that holds
  // the error message and must be closed.
  auto conn = std::make_shared<storage::DbConnection>(raw);
  if (rc != SQLITE_OK) return sqlite_err(raw);
  // A build without the codec would ignore the key and write plaintext.
  if (cipher_version(raw).empty()) {
    return err(DbErrorKind::Sqlite, "the database engine has no encryption codec");
  }
  // Built in place so that no unwiped temporary ever holds the key.
  std::string hex = storage::to_hex(key.bytes);
  std::string batch;
  // The finished text is 48 + 64 hex digits + 3 = 115 characters, so it fits and no reallocation
  // leaves a copy of the key behind in freed memory.
  batch.reserve(128);
  batch.append("PRAGMA cipher_compatibility = 4;PRAGMA key = \"x'").append(hex).append("'\";");
  const int krc = sqlite3_exec(raw, batch.c_str(), nullptr, nullptr, nullptr);
  storage::wipe(batch);
  storage::wipe(hex);
  if (krc != SQLITE_OK) return sqlite_err(raw);
  {
    Stmt st;
    if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master", -1, &st.s, nullptr) !=
            SQLITE_OK ||
        sqlite3_step(st.s) != SQLITE_ROW) {
      return sqlite_err(raw);
    }
  }
  // Version-4 settings, read back rather than assumed.
  if (query_text(raw, "PRAGMA cipher_page_size") != "4096" ||
      query_text(raw, "PRAGMA cipher_hmac_algorithm") != "HMAC_SHA512") {
    return err(DbErrorKind::Sqlite, "unexpected cipher settings");
  }
  if (sqlite3_exec(raw, TUNING, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(raw, SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return sqlite_err(raw);
  }
  return conn;
}

}  // namespace

std::string DbError::text() const {
  switch (kind) {
    case DbErrorKind::Vault:
      return "stronghold error: " + detail;
    case DbErrorKind::Sqlite:
      return "sqlite error: " + detail;
    case DbErrorKind::Io:
      return "io error: " + detail;
    case DbErrorKind::KeyLength:
      return "db key in stronghold has invalid length: expected 32, got " + std::to_string(length);
    case DbErrorKind::KeyMissing:
      return "db key missing from stronghold";
  }
  return {};
}

bool is_key_pragma(std::string_view name) {
  // Matches without regard to case, so "Cipher_Page_Size" is caught by the prefix test. The cast
  // to unsigned char matters because tolower is undefined for negative values.
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "key" || lower == "rekey" || lower == "hexkey" || lower == "hexrekey" ||
         lower == "textkey" || lower == "textrekey" || lower == "kdf_iter" ||
         lower == "fast_kdf_iter" || lower.starts_with("cipher");
}

std::string cipher_version(sqlite3* db) {
  return query_text(db, "PRAGMA cipher_version");
}

Result<Key32> load_or_create_db_key(const std::filesystem::path& dir, const Key32& master_key,
                                    const OpenOptions& options) {
  const auto vault_path = dir / os_secret::VAULT_FILE;
  // Taken before anything here can create a file. When both exist, the database depends on the key
  // in the vault, so a key that cannot be found must be an error and not a reason to make a new
  // one.
  const bool both = storage::path_exists(vault_path) && storage::path_exists(dir / DB_FILE);

  auto opened = vault::open_vault(vault_path, master_key.span());
  if (!opened) return err(DbErrorKind::Vault, opened.error());
  vault::Vault& v = *opened;
  v.work_factor = options.vault_work_factor;

  auto loaded = vault::load_client(v, VAULT_CLIENT);
  vault::Client client;
  if (loaded) {
    client = std::move(*loaded);
  } else if (both) {
    return err(DbErrorKind::Vault,
               "Existing vault/db but failed to load stronghold client; refusing to recreate. "
               "error=" +
                   loaded.error());
  } else {
    client = vault::create_client();
  }

  Key32 key;
  const auto it = client.records.find(std::string(DB_KEY_RECORD));
  if (it != client.records.end()) {
    // Checked before the copy, which would otherwise overrun the 32 bytes of `key` or leave part
    // of them unset.
    if (it->second.value.size() != 32) {
      return Error{DbError{DbErrorKind::KeyLength, {}, it->second.value.size()}.text()};
    }
    std::copy(it->second.value.begin(), it->second.value.end(), key.bytes.begin());
    return key;
  }
  if (both) return Error{DbError{DbErrorKind::KeyMissing, {}, 0}.text()};

  if (!storage::os_random(key.bytes)) return err(DbErrorKind::Vault, "no random source");
  vault::Record record;
  record.value.assign(key.bytes.begin(), key.bytes.end());
  client.records[std::string(DB_KEY_RECORD)] = std::move(record);
  vault::write_client(v, VAULT_CLIENT, client);
  // The new key is returned only once the vault is saved; otherwise a database could be encrypted
  // with a key that nobody can recover.
  if (auto saved = vault::save_vault(v); !saved) return err(DbErrorKind::Vault, saved.error());
  return key;
}

Status db_open(storage::DbState& state, storage::SecretStore& store, std::string_view service,
               const Result<std::filesystem::path>& dir, const OpenOptions& options) {
  if (!dir) return Error{dir.error()};
  if (auto made = storage::make_private_dir(*dir); !made) return err(DbErrorKind::Io, made.error());

  auto master = os_secret::load_or_create_master_key_32(store, service, *dir);
  if (!master) return err(DbErrorKind::Vault, master.error());
  auto key = load_or_create_db_key(*dir, *master, options);
  if (!key) return Error{key.error()};

  const auto file = *dir / DB_FILE;
  // Must come before open_keyed, which creates the file when it is missing.
  app_log::write(
      "INFO", std::string("DB key db_is_new: ") + (storage::path_exists(file) ? "false" : "true"));
  auto conn = open_keyed(file, *key);
  if (!conn) return Error{conn.error()};

  // The lock is taken only now, so the key and file work above does not hold up other users, and a
  // failed open leaves any earlier connection in place.
  storage::DbLock lock(state);
  lock.connection() = std::move(*conn);
  // A fresh connection replaces whatever a failed holder may have left half done.
  state.poisoned = false;
  return success();
}

Result<std::uint64_t> db_exec(storage::DbState& state, std::string_view sql) {
  storage::DbLock lock(state);
  if (lock.poisoned()) return Error{std::string(POISONED)};
  if (!lock.connection()) return Error{std::string(NOT_OPENED)};
  sqlite3* db = lock.connection()->handle;

  // The connection is shared through `state`, so the restriction is lifted again on every return.
  // `guard` is declared before the statements and therefore outlives them.
  struct Authorizer {
    sqlite3* db;
    explicit Authorizer(sqlite3* d) : db(d) {
      sqlite3_set_authorizer(db, deny_key_and_attach, nullptr);
    }
    ~Authorizer() { sqlite3_set_authorizer(db, nullptr, nullptr); }
  } guard(db);

  Stmt st;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st.s, &tail) != SQLITE_OK) {
    return Error{sqlite3_errmsg(db)};
  }
  // Empty text or a lone comment compiles without error to no statement.
  if (st.s == nullptr) return Error{"db_exec needs one SQL statement"};
  {
    // Compiles what follows the first statement. "DELETE FROM items; -- done" passes because the
    // rest yields no statement; a second DELETE there is refused before the first has run.
    Stmt rest;
    const int left = static_cast<int>(sql.data() + sql.size() - tail);
    if (sqlite3_prepare_v2(db, tail, left, &rest.s, nullptr) != SQLITE_OK) {
      return Error{sqlite3_errmsg(db)};
    }
    if (rest.s != nullptr) return Error{"db_exec runs one SQL statement, and this text holds more"};
  }
  // SQLite would treat unbound parameters as NULL and run the statement anyway.
  if (const int n = sqlite3_bind_parameter_count(st.s); n > 0) {
    return Error{"db_exec binds no parameters, but the statement has " + std::to_string(n)};
  }
  if (sqlite3_column_count(st.s) > 0)
    return Error{"db_exec does not run statements that return rows"};

  // A running total for the connection, compared after the run. If it stays at 7 across a CREATE
  // TABLE, the answer is 0, even if the last UPDATE changed 3 rows.
  const auto before = sqlite3_total_changes64(db);
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return Error{sqlite3_errmsg(db)};
  // A transaction left open would swallow every later settings write at exit.
  if (sqlite3_get_autocommit(db) == 0) {
    // A lone BEGIN gets here: it steps to SQLITE_DONE but leaves autocommit off.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return Error{"db_exec may not leave a transaction open; it was rolled back"};
  }
  // sqlite3_changes keeps the count of the last data change, even for statements that change none.
  if (sqlite3_total_changes64(db) == before) return std::uint64_t{0};
  return static_cast<std::uint64_t>(sqlite3_changes64(db));
}

}  // namespace db
