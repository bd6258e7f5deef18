/*
 * Runs the encrypted database and the settings store on real files in a temporary folder, with a
 * map standing in for the system's credential store. Opening needs a vault file, a key in that
 * store and the database file to fit together, and the tests remove one at a time to see which
 * error results. The remaining tests cover which SQL db_exec accepts, how settings are stored as
 * text, and how a state recovers after a lock holder fails.
 */
#include "storage/db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "storage/settings.hpp"
#include "storage_fakes.hpp"
#include "test_host.hpp"

namespace {

constexpr int FAST = 10;

// open() can be called again on the same folder, store and state, which is how the tests reopen a
// database or open it after removing a piece.
struct OpenDb {
  TempDir dir;
  MapSecretStore store;
  storage::DbState state;
  std::filesystem::path data() const { return dir.path / "data"; }
  Status open() { return db::db_open(state, store, "com.vornpos.hub", data(), {FAST}); }
};

// Returns fewer than n bytes for a shorter file, and an empty string for one that cannot be read,
// so a comparison with a full header then differs.
std::string head_of(const std::filesystem::path& p, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

TEST(DbOpen, FirstOpenCreatesEncryptedOwnerOnlyFiles) {
  OpenDb db;
  ASSERT_TRUE(db.open());
  // A write makes sure the -wal and -shm files exist before their modes are checked.
  ASSERT_TRUE(db::db_exec(db.state, "INSERT INTO items (name, created_at) VALUES ('a', 1)"));
  for (const char* f : {".vault.hold", ".local.db", ".local.db-wal", ".local.db-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((db.data() / f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  // An unencrypted SQLite file starts with these 16 bytes. The explicit length keeps the final
  // NUL, and the loop above has shown that the file exists, so the difference is not due to an
  // empty read.
  EXPECT_NE(head_of(db.data() / ".local.db", 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(head_of(db.data() / ".vault.hold", 7), std::string("PARTI\x03\x00", 7));
  EXPECT_EQ(db.store.entries.at("bknuhlejmt-rkhhhp-lzi-g7").size(), 32u);
  sqlite3* h = db.state.connection->handle;
  EXPECT_FALSE(db::cipher_version(h).empty());
}

TEST(DbOpen, ReopenKeepsRowsAndAForeignFileIsRefused) {
  OpenDb db;
  ASSERT_TRUE(db.open());
  ASSERT_TRUE(settings::settings_set(db.state, "ui.language", "\"sl\""));
  ASSERT_TRUE(db.open());  // a second open in the same process replaces the connection
  auto v = settings::settings_get(db.state, "ui.language");
  ASSERT_TRUE(v);
  EXPECT_EQ(**v, "\"sl\"");

  // The vault gone, the database kept: a new key is made and saved, and the old file refuses it.
  std::filesystem::remove(db.data() / ".vault.hold");
  auto again = db.open();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "sqlite error: file is not a database");
  // The new vault is saved before the database is tried, so it remains after the failed open.
  EXPECT_TRUE(std::filesystem::exists(db.data() / ".vault.hold"));
  // The failed open left the working connection in place.
  EXPECT_TRUE(settings::settings_get(db.state, "ui.language"));
}

// Each block breaks a different stage of opening. The prefix names the stage, except for a data
// folder that is already an error, whose text is passed on unchanged.
TEST(DbOpen, ErrorsCarryTheirPrefix) {
  {
    OpenDb db;
    db.store.failure = "locked";
    auto r = db.open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "stronghold error: Keychain error: locked");
    EXPECT_FALSE(std::filesystem::exists(db.data() / ".vault.hold"));
  }
  {
    OpenDb db;
    storage::DbState state;
    auto r = db::db_open(state, db.store, "id", Result<std::filesystem::path>(Error{"no home"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no home");
  }
  {
    OpenDb db;
    std::ofstream(db.dir.path / "file") << "x";
    // The parent is a regular file, so the folder cannot be created.
    auto r = db::db_open(db.state, db.store, "id", db.dir.path / "file" / "sub", {FAST});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("io error: ")) << r.error();
  }
  {
    OpenDb db;
    ASSERT_TRUE(db.open());
    db.store.entries.clear();  // the key gone while the vault stays
    // With the vault still there, a missing key is an error and no new one takes its place. With
    // the vault gone, as in the test above, a new key is made.
    auto r = db.open();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("stronghold error: Keychain master key is missing"));
  }
}

TEST(DbExec, OneStatementWithoutRowsOrParameters) {
  OpenDb db;
  auto closed = db::db_exec(db.state, "INSERT INTO items (name, created_at) VALUES ('a', 1)");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "DB not opened");
  ASSERT_TRUE(db.open());
  // A copy target in the test's own folder, so a file left by another run cannot be the reason
  // for the refusal.
  const std::string copy_into = "VACUUM INTO '" + (db.dir.path / "copy.db").string() + "'";
  struct Case {
    std::string sql;
    std::optional<std::uint64_t> changed;  // nullopt: refused with `refusal`
    std::string refusal = {};
  };
  // The cases share one database and depend on their order. Two inserts leave two rows, so the
  // UPDATE reports 2. The refused statements must change nothing, or the final DELETE would not
  // report 2 as well. A trailing comment or semicolon does not count as a second statement.
  const Case cases[] = {
      {"INSERT INTO items (name, created_at) VALUES ('a', 1)", 1},
      {"INSERT INTO items (name, created_at) VALUES ('b', 2) -- a comment\n ;  ", 1},
      {"UPDATE items SET created_at = 5", 2},
      {"CREATE TABLE extra (x)", 0},  // changes no rows, whatever the last INSERT did
      {"SELECT 1", std::nullopt, "db_exec does not run statements that return rows"},
      {"INSERT INTO items (name, created_at) VALUES (?1, 1)", std::nullopt,
       "db_exec binds no parameters, but the statement has 1"},
      {"INSERT INTO items (name, created_at) VALUES ('c', 3); DELETE FROM items", std::nullopt,
       "db_exec runs one SQL statement, and this text holds more"},
      {"", std::nullopt, "db_exec needs one SQL statement"},
      {"not sql", std::nullopt, "near \"not\": syntax error"},
      {"BEGIN", std::nullopt, "db_exec may not leave a transaction open; it was rolled back"},
      {"ATTACH DATABASE ':memory:' AS other", std::nullopt, "not authorized"},
      {copy_into, std::nullopt, "authorization denied"},
      {"PRAGMA rekey = 'plain'", std::nullopt, "not authorized"},
      {"PRAGMA key = 'x'", std::nullopt, "not authorized"},
      {"PRAGMA cipher_plaintext_header_size = 32", std::nullopt, "not authorized"},
      {"DELETE FROM items", 2},
  };
  for (const auto& c : cases) {
    auto r = db::db_exec(db.state, c.sql);
    if (c.changed) {
      ASSERT_TRUE(r) << c.sql << ": " << r.error();
      EXPECT_EQ(*r, *c.changed) << c.sql;
    } else {
      ASSERT_FALSE(r) << c.sql;
      EXPECT_EQ(r.error(), c.refusal) << c.sql;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(db.dir.path / "copy.db"));
  // The refused multi-statement text ran neither statement, and the refused BEGIN left no
  // transaction that would swallow later writes.
  ASSERT_TRUE(settings::settings_set(db.state, "k", "1"));
  // Opening again replaces the connection, so a value still held in an open transaction would be
  // lost here.
  ASSERT_TRUE(db.open());
  auto v = settings::settings_get(db.state, "k");
  ASSERT_TRUE(v);
  EXPECT_EQ(**v, "1");
}

TEST(SettingsStore, ValuesAndErrors) {
  OpenDb db;
  for (auto r : {settings::settings_set(db.state, "k", "v"),
                 settings::settings_set_json(db.state, "k", true)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DB not opened");
  }
  auto early = settings::settings_get(db.state, "k");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "DB not opened");

  ASSERT_TRUE(db.open());
  // A key that was not written is a success holding an empty optional, which sets it apart from a
  // failed read.
  auto none = settings::settings_get(db.state, "never.written");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  using J = nlohmann::ordered_json;
  struct Case {
    J value;
    const char* stored;
  };
  // The stored text is compact JSON with the keys in the order given, so "b" stays ahead of "a". A
  // string keeps its quotes.
  const Case cases[] = {
      {J(true), "true"},
      {J("en"), "\"en\""},
      {J::parse(R"({"b": [1, 2], "a": null})"), R"({"b":[1,2],"a":null})"},
      {J(1.5), "1.5"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(settings::settings_set_json(db.state, "j", c.value));
    auto v = settings::settings_get(db.state, "j");
    ASSERT_TRUE(v);
    EXPECT_EQ(**v, c.stored);
  }
  ASSERT_TRUE(settings::settings_set(db.state, "ui.language", "\"sl\""));
  // settings_set stores the text as it comes, without checking that it is JSON, and replaces the
  // earlier value. The DELETE below therefore finds one row.
  ASSERT_TRUE(settings::settings_set(db.state, "ui.language", "not json {"));
  auto lang = settings::settings_get(db.state, "ui.language");
  ASSERT_TRUE(lang);
  EXPECT_EQ(**lang, "not json {");
  auto rows = db::db_exec(db.state, "DELETE FROM settings WHERE sett_key = 'ui.language'");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, 1u);

  // What only db_exec can store: a blob, and text that is not UTF-8.
  ASSERT_TRUE(db::db_exec(db.state, "INSERT INTO settings VALUES ('blob', x'0102')"));
  ASSERT_TRUE(db::db_exec(db.state, "INSERT INTO settings VALUES ('bad', CAST(x'ff' AS TEXT))"));
  ASSERT_TRUE(db::db_exec(db.state, "INSERT INTO settings VALUES ('num', 42)"));
  // The engine's own text for a value it cannot hand over as text.
  for (const char* key : {"blob", "bad"}) {
    auto r = settings::settings_get(db.state, key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), "datatype mismatch") << key;
  }
  // An integer, unlike the two values above, can be handed over as text.
  auto num = settings::settings_get(db.state, "num");
  ASSERT_TRUE(num);
  EXPECT_EQ(**num, "42");
}

TEST(SettingsStore, AHolderThatFailsMidwayPoisonsTheState) {
  OpenDb db;
  ASSERT_TRUE(db.open());
  // The exception destroys the lock while unwinding, which marks the state as poisoned. From then
  // on reads and writes are refused even though the connection is still there, since the holder
  // may have stopped halfway through a change.
  try {
    storage::DbLock lock(db.state);
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  auto set = settings::settings_set(db.state, "k", "v");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "DB mutex poisoned");
  auto exec = db::db_exec(db.state, "DELETE FROM items");
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error(), "DB mutex poisoned");
  auto get = settings::settings_get(db.state, "k");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error(), "DB mutex poisoned");
  // A new connection clears it.
  ASSERT_TRUE(db.open());
  EXPECT_TRUE(settings::settings_set(db.state, "k", "v"));
}

}  // namespace
