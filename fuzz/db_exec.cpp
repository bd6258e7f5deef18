// `db_exec`'s checks on the statement text the page sends, against a keyed in-memory database
// with the settings table, fresh for every input. Whatever the text, afterwards no transaction is
// open, no other database is attached, and a text that ran was exactly one statement without
// parameters or result columns.
#include <sqlite3.h>

#include <string>

#include "fuzz_input.hpp"
#include "storage/db.hpp"

namespace {

// Long statements (recursive queries) are cut off, so that every input stays quick.
int stop_after_a_while(void* steps) {
  return ++*static_cast<int*>(steps) > 2000 ? 1 : 0;
}

sqlite3* fresh_database(int* steps) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
  const char* setup =
      "PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f'\";"
      "CREATE TABLE settings (sett_key TEXT PRIMARY KEY, sett_val TEXT NOT NULL);"
      "INSERT INTO settings VALUES ('ui.language', '\"sl\"');";
  if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
  sqlite3_progress_handler(db, 100, stop_after_a_while, steps);
  return db;
}

int attached_databases(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA database_list", -1, &st, nullptr) != SQLITE_OK) std::abort();
  int n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    if (name != nullptr && std::string_view(name) != "main" && std::string_view(name) != "temp") {
      ++n;
    }
  }
  sqlite3_finalize(st);
  return n;
}

// The engine applies a key pragma while it prepares it, so even this reading must refuse them (as
// db_exec does), or the harness itself would re-key the database and leak the old cipher state.
int refuse_key_pragmas(void*, int action, const char* name, const char*, const char*, const char*) {
  return action == SQLITE_PRAGMA && name != nullptr && db::is_key_pragma(name) ? SQLITE_DENY
                                                                               : SQLITE_OK;
}

// Read without the program's checks: one statement, nothing after it but space and comments.
bool one_plain_statement(sqlite3* db, std::string_view sql) {
  sqlite3_set_authorizer(db, refuse_key_pragmas, nullptr);
  struct Unset {
    sqlite3* db;
    ~Unset() { sqlite3_set_authorizer(db, nullptr, nullptr); }
  } unset{db};
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, &tail) != SQLITE_OK ||
      st == nullptr) {
    sqlite3_finalize(st);
    return false;
  }
  const bool plain = sqlite3_bind_parameter_count(st) == 0 && sqlite3_column_count(st) == 0;
  sqlite3_finalize(st);
  sqlite3_stmt* rest = nullptr;
  const int left = static_cast<int>(sql.data() + sql.size() - tail);
  const bool alone =
      sqlite3_prepare_v2(db, tail, left, &rest, nullptr) == SQLITE_OK && rest == nullptr;
  sqlite3_finalize(rest);
  return plain && alone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string sql(fuzz::text(data, size));
  int steps = 0;
  storage::DbState state;
  sqlite3* db = fresh_database(&steps);
  {
    storage::DbLock lock(state);
    lock.connection() = std::make_shared<storage::DbConnection>(db);
  }
  // Judged on the same fresh schema db_exec sees, before it runs anything.
  const bool plain = one_plain_statement(db, sql);
  const auto ran = db::db_exec(state, sql);
  steps = 0;
  fuzz::check(sqlite3_get_autocommit(db) != 0);
  fuzz::check(attached_databases(db) == 0);
  if (ran) fuzz::check(plain);
  return 0;
}
