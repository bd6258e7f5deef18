/*
 * Reads and writes settings rows through prepared statements. The calls that take a DbState lock
 * it, refuse a poisoned or unopened database, and run the statement while still holding the lock,
 * so commands sharing the connection take turns. A missing key is an empty optional, not an error.
 */
#include "storage/settings.hpp"

#include <sqlite3.h>

namespace settings {
namespace {

// Finalizes on every way out, before the caller's lock is released; finalizing null, as after a
// failed prepare, does nothing.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

bool bind_text(sqlite3_stmt* s, int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
  return sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

}  // namespace

Result<std::optional<std::string>> read_value(storage::DbConnection& conn, std::string_view key) {
  sqlite3* db = conn.handle;
  Stmt st;
  if (sqlite3_prepare_v2(db, READ_SQL, -1, &st.s, nullptr) != SQLITE_OK ||
      !bind_text(st.s, 1, key)) {
    return Error{sqlite3_errmsg(db)};
  }
  const int rc = sqlite3_step(st.s);
  if (rc == SQLITE_DONE) return std::optional<std::string>{};
  if (rc != SQLITE_ROW) return Error{sqlite3_errmsg(db)};
  // Only db_exec can store something else than text here, and only text reaches the page: a
  // blob or broken UTF-8 is the engine's type mismatch, in its own words.
  if (sqlite3_column_type(st.s, 0) != SQLITE_TEXT) return Error{sqlite3_errstr(SQLITE_MISMATCH)};
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
  // The byte count keeps a NUL inside the text, and is asked for after the text so that it
  // measures the UTF-8 form.
  std::string value(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st.s, 0)));
  if (!storage::is_utf8(value)) return Error{sqlite3_errstr(SQLITE_MISMATCH)};
  return std::optional<std::string>(std::move(value));
}

Status write_value(storage::DbConnection& conn, std::string_view key, std::string_view value) {
  sqlite3* db = conn.handle;
  Stmt st;
  if (sqlite3_prepare_v2(db, WRITE_SQL, -1, &st.s, nullptr) != SQLITE_OK ||
      !bind_text(st.s, 1, key) || !bind_text(st.s, 2, value) || sqlite3_step(st.s) != SQLITE_DONE) {
    return Error{sqlite3_errmsg(db)};
  }
  return success();
}

Result<std::optional<std::string>> settings_get(storage::DbState& state, std::string_view key) {
  storage::DbLock lock(state);
  if (lock.poisoned()) return Error{std::string(db::POISONED)};
  if (!lock.connection()) return Error{std::string(db::NOT_OPENED)};
  return read_value(*lock.connection(), key);
}

Status settings_set(storage::DbState& state, std::string_view key, std::string_view value) {
  storage::DbLock lock(state);
  if (lock.poisoned()) return Error{std::string(db::POISONED)};
  if (!lock.connection()) return Error{std::string(db::NOT_OPENED)};
  return write_value(*lock.connection(), key, value);
}

Status settings_set_json(storage::DbState& state, std::string_view key,
                         const nlohmann::ordered_json& value) {
  // dump throws on a string that is not UTF-8; it runs before settings_set takes the lock, so that
  // failure does not poison the state.
  return settings_set(state, key, value.dump());
}

}  // namespace settings
