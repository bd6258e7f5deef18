// The storage chain against a real gnome-keyring on a private session bus. Every test runs in
// its own bus and keyring (tests/harness/keyring-session.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "platform/secret_service.hpp"
#include "storage/db.hpp"
#include "storage/os_secret.hpp"
#include "storage/settings.hpp"

#include "temp_dir.hpp"

// For the sanitizer build: libsecret leaks two small allocations inside its prompt object when a
// creation prompt is dismissed (0.20.5); nothing of ours is involved. Full malloc stacks, so the
// suppression can see through GLib, which has no frame pointers.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_secret_prompt_instance\n";
}
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace {

// The length is passed along, so zero bytes inside a key survive the conversion.
std::string bytes_text(const storage::SecureBytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
std::string key_text(const storage::Key32& k) {
  return {k.bytes.begin(), k.bytes.end()};
}
// A view without a copy: the string has to outlive the span.
std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The 43-character unpadded base64 text of 32 bytes 0x00..0x1f.
const std::string KEY_BYTES = [] {
  // Built byte by byte because the first byte is zero, where a text literal would end.
  std::string s;
  for (int i = 0; i < 32; ++i) s.push_back(static_cast<char>(i));
  return s;
}();
// 30 of the 32 bytes make ten groups of four characters and the last two bytes make three more, 43
// in all. One "=" of padding would make 44, the length the refused padded case reports.
constexpr const char* KEY_B64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// Runs the key loader once per kind of stored entry and checks three things: the key or the error
// text, what the entry holds afterwards, and that a second call gives the same key. The vault flag
// matters when there is no entry: without a vault a new key is made, with one the loader refuses,
// since a new key could not open existing data.
TEST(MasterKey, OutcomeByStoredEntry) {
  auto store = platform::secret_service_store();
  const std::string printable(32, 'p');
  // One byte either side of the accepted length; the refused entries must also stay as they were.
  std::string raw31(31, '\xff'), raw33(33, '\xfe');
  enum class Expect { NewRandom, Bytes, Error };
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    bool vault;
    Expect expect;
    // For NewRandom both this and the next field go unused, as the key cannot be known beforehand.
    std::string want;                  // key bytes, or the error text
    std::optional<std::string> after;  // the entry afterwards; nullopt = no entry
  };
  const std::string refusal(os_secret::REFUSAL);
  const Case cases[] = {
      {"first start", std::nullopt, false, Expect::NewRandom, "", ""},
      {"vault without entry", std::nullopt, true, Expect::Error, refusal, std::nullopt},
      {"raw 32 bytes", KEY_BYTES, true, Expect::Bytes, KEY_BYTES, KEY_BYTES},
      {"32 printable bytes", printable, true, Expect::Bytes, printable, printable},
      {"base64 text", std::string(KEY_B64), true, Expect::Bytes, KEY_BYTES, KEY_BYTES},
      {"base64 text with spaces", "  " + std::string(KEY_B64) + "\n", false, Expect::Bytes,
       KEY_BYTES, KEY_BYTES},
      {"padded base64", std::string(KEY_B64) + "=", false, Expect::Error,
       "Keychain master key invalid length: 44 (expected 32 bytes).", std::string(KEY_B64) + "="},
      {"31 raw bytes", raw31, false, Expect::Error,
       "Keychain master key invalid length: 31 (expected 32 bytes).", raw31},
      {"33 raw bytes", raw33, false, Expect::Error,
       "Keychain master key invalid length: 33 (expected 32 bytes).", raw33},
  };
  int n = 0;
  for (const auto& c : cases) {
    // One service name per case keeps the entries apart.
    const std::string service = "test.case" + std::to_string(n++);
    const auto address = os_secret::master_key_address(service);
    TempDir dir;
    // One byte is enough: the expected outcomes do not need a vault that can be opened.
    if (c.vault) std::ofstream(dir.path / ".vault.hold") << "x";
    if (c.stored) {
      ASSERT_TRUE(store->write_secret(address, span_of(*c.stored))) << c.what;
    }

    // The entry is read after the load, so it shows what the loader left behind: the 43-character
    // text must have become the raw 32 bytes.
    auto key = os_secret::load_or_create_master_key_32(*store, service, dir.path);
    auto entry = store->read_secret(address);
    switch (c.expect) {
      case Expect::NewRandom:
        ASSERT_TRUE(key) << c.what << ": " << key.error();
        ASSERT_EQ(entry.outcome, storage::ReadOutcome::Found) << c.what;
        // A random key has no expected value, so it is compared with what was stored. A key
        // returned but not saved would be lost at the next start.
        EXPECT_EQ(bytes_text(entry.bytes), key_text(*key)) << c.what;
        break;
      case Expect::Bytes:
        ASSERT_TRUE(key) << c.what << ": " << key.error();
        EXPECT_EQ(key_text(*key), c.want) << c.what;
        break;
      case Expect::Error:
        ASSERT_FALSE(key) << c.what;
        EXPECT_EQ(key.error(), c.want) << c.what;
        break;
    }
    if (c.expect != Expect::NewRandom) {
      if (c.after) {
        ASSERT_EQ(entry.outcome, storage::ReadOutcome::Found) << c.what;
        EXPECT_EQ(bytes_text(entry.bytes), *c.after) << c.what;
      } else {
        // A refusal must not create an entry either, or the next start would find a key that does
        // not fit the vault.
        EXPECT_EQ(entry.outcome, storage::ReadOutcome::NoEntry) << c.what;
      }
    }
    if (key) {
      // The next call returns the same key.
      auto again = os_secret::load_or_create_master_key_32(*store, service, dir.path);
      // For a base64 case this second load starts from the converted entry, so it also proves that
      // the raw form reads back as the same key.
      ASSERT_TRUE(again) << c.what;
      EXPECT_EQ(key_text(*again), key_text(*key)) << c.what;
    }
  }
}

// The secrets of every item whose attributes include the master key's address, sorted.
std::vector<std::string> matching_secrets(const storage::EntryAddress& a) {
  // Asks libsecret directly instead of going through the store under test. SEARCH_ALL returns all
  // matches where the default stops at one, and LOAD_SECRETS fetches their values in the same
  // call.
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  EXPECT_NE(service, nullptr);
  std::vector<std::string> out;
  if (service == nullptr) return out;
  // Created without free functions, so the table borrows its strings: the address must live until
  // the search is done, and the unref frees the table alone.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, (gpointer) "target", (gpointer)a.target.c_str());
  g_hash_table_insert(attrs, (gpointer) "service", (gpointer)a.service.c_str());
  g_hash_table_insert(attrs, (gpointer) "username", (gpointer)a.account.c_str());
  GList* items = secret_service_search_sync(
      service, nullptr, attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attrs);
  for (GList* l = items; l != nullptr; l = l->next) {
    SecretValue* v = secret_item_get_secret(static_cast<SecretItem*>(l->data));
    gsize n = 0;
    // An item without a loaded secret still adds an empty string, so the size of the result is the
    // number of items.
    const gchar* p = v != nullptr ? secret_value_get(v, &n) : "";
    out.emplace_back(p, n);
    if (v != nullptr) secret_value_unref(v);
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  // Sorted so that two snapshots compare equal whatever order the search returned.
  std::sort(out.begin(), out.end());
  return out;
}

// A second item carrying the address's attributes (and one of its own), as another tool would
// leave it; created beside the first, never replacing it.
void add_foreign_item(const storage::EntryAddress& a, const std::string& secret) {
  // The ASSERT lines here leave this helper but not the test that called it; the caller notices a
  // missing item by counting the matches.
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* user = nullptr;
  // The list is filled because the service was opened with LOAD_COLLECTIONS; without that flag it
  // would be null.
  GList* list = secret_service_get_collections(service);
  for (GList* l = list; l != nullptr; l = l->next) {
    gchar* label = secret_collection_get_label(static_cast<SecretCollection*>(l->data));
    if (user == nullptr && g_strcmp0(label, "User") == 0) {
      // Takes a reference of its own, because freeing the list below drops the one the list holds.
      // The test on user keeps the first match and avoids a second reference.
      user = static_cast<SecretCollection*>(g_object_ref(l->data));
    }
    g_free(label);
  }
  g_list_free_full(list, g_object_unref);
  ASSERT_NE(user, nullptr);
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  // The same three attributes matching_secrets searches by, so both items answer one lookup. The
  // "origin" attribute below is what sets this item apart.
  g_hash_table_insert(attrs, (gpointer) "target", (gpointer)a.target.c_str());
  g_hash_table_insert(attrs, (gpointer) "service", (gpointer)a.service.c_str());
  g_hash_table_insert(attrs, (gpointer) "username", (gpointer)a.account.c_str());
  g_hash_table_insert(attrs, (gpointer) "application", (gpointer) "vornhub");
  g_hash_table_insert(attrs, (gpointer) "origin", (gpointer) "another tool");
  // The length is given explicitly, so the secret may contain zero bytes.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                        "application/octet-stream");
  SecretItem* item = secret_item_create_sync(user, nullptr, attrs, "foreign", value,
                                             SECRET_ITEM_CREATE_NONE, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  EXPECT_NE(item, nullptr) << (error != nullptr ? error->message : "");
  if (item != nullptr) g_object_unref(item);
  g_object_unref(user);
  g_object_unref(service);
}

// Puts two items under one address and checks that the key loader and db_open both refuse, with
// the secrets the same before and after. Picking one of the two could yield a key that does not
// open the vault.
TEST(MasterKey, TwoMatchingItemsAreAKeychainErrorAndNothingChanges) {
  auto store = platform::secret_service_store();
  const std::string service = "com.vornpos.hub";
  const auto address = os_secret::master_key_address(service);
  const std::string ours = KEY_BYTES, theirs(32, 't');
  // With and without a vault: neither may pick one item, convert, or make a new key.
  for (bool vault : {true, false}) {
    TempDir dir;
    if (vault) std::ofstream(dir.path / ".vault.hold") << "x";
    // Without a vault the stored form is the base64 text, which the loader would convert if it
    // were alone. A conversion would therefore show as a difference between the snapshots.
    const std::string stored = vault ? ours : std::string(KEY_B64);
    // Written before the foreign item, so that the store's own write meets no second match.
    ASSERT_TRUE(store->write_secret(address, span_of(stored)));
    add_foreign_item(address, theirs);
    auto before = matching_secrets(address);
    ASSERT_EQ(before.size(), 2u);

    auto key = os_secret::load_or_create_master_key_32(*store, service, dir.path);
    ASSERT_FALSE(key) << "vault " << vault;
    EXPECT_TRUE(key.error().starts_with("Keychain error: ")) << key.error();
    // Looks for the digit 2, the number of matching items, in the message.
    EXPECT_NE(key.error().find('2'), std::string::npos) << key.error();
    EXPECT_EQ(matching_secrets(address), before) << "vault " << vault;

    storage::DbState state;
    // The same refusal one layer up. The data folder is a fresh one without a vault in both
    // rounds, so a vault file found there afterwards could come from this call alone.
    auto opened = db::db_open(state, *store, service, dir.path / "data");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("stronghold error: Keychain error: ")) << opened.error();
    EXPECT_FALSE(std::filesystem::exists(dir.path / "data" / ".vault.hold"));
    EXPECT_EQ(matching_secrets(address), before);

    // Clean slate for the next round: remove both items.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    // One attribute shared by both items is enough: without a schema the call removes all unlocked
    // items that match it.
    g_hash_table_insert(attrs, (gpointer) "username", (gpointer)address.account.c_str());
    ASSERT_TRUE(secret_password_clearv_sync(nullptr, attrs, nullptr, nullptr));
    g_hash_table_unref(attrs);
    // Leftovers would make the next round start with more than two matches.
    ASSERT_TRUE(matching_secrets(address).empty());
  }
}

TEST(MasterKey, NoUserCollectionIsCreatedAtFirstWriteOrRefusedWithoutAPrompt) {
  // No display for the creation prompt here: creating the collection is dismissed.
  auto store = platform::secret_service_store();
  const auto address = os_secret::master_key_address("com.vornpos.hub");
  // A missing collection reads as "no entry", not as an error, so a first start can go on to the
  // write.
  EXPECT_EQ(store->read_secret(address).outcome, storage::ReadOutcome::NoEntry);
  const std::string key(32, 'k');
  auto written = store->write_secret(address, span_of(key));
  // The refused write has to come back as an error with some text, because a key that was not
  // saved must not be taken into use.
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
}

TEST(KeyringDbOpen, NoSecretServiceWritesNothing) {
  auto store = platform::secret_service_store();
  storage::DbState state;
  TempDir dir;
  auto r = db::db_open(state, *store, "com.vornpos.hub", dir.path / "data");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("stronghold error: Keychain error: ")) << r.error();
  // The D-Bus name of the secret service has to appear in the message, which tells the user what
  // is absent.
  EXPECT_NE(r.error().find("org.freedesktop.secrets"), std::string::npos) << r.error();
  // is_empty throws for a path that does not exist, so this also requires that the open created
  // the folder and left nothing in it.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path / "data"));
}

// Opens the database, stores a setting and opens it again with a new store and state. Both are
// destroyed at the end of the first block, so the second open has just the keyring entry and the
// files to work from.
TEST(KeyringDbOpen, RealKeyringRealWorkFactorAcrossRestarts) {
  TempDir dir;
  const auto data = dir.path / "data";
  {
    auto store = platform::secret_service_store();
    storage::DbState state;
    ASSERT_TRUE(db::db_open(state, *store, "com.vornpos.hub", data));
    // Values are JSON text, so the quotes belong to the stored value and must come back with it.
    ASSERT_TRUE(settings::settings_set(state, "ui.language", "\"sr\""));
  }
  std::ifstream in(data / ".vault.hold", std::ios::binary);
  std::string vault((std::istreambuf_iterator<char>(in)), {});
  // The length 7 is needed because the header ends in a zero byte, where a plain literal would be
  // cut to 6. The age text has to follow directly.
  ASSERT_TRUE(
      vault.starts_with(std::string("PARTI\x03\x00", 7) + "age-encryption.org/v1\n-> scrypt "));
  // The scrypt line of an age file ends with the base-2 logarithm of the work factor: 19 means
  // 524288.
  EXPECT_NE(vault.find(" 19\n"), std::string::npos);
  {
    auto store = platform::secret_service_store();
    storage::DbState state;
    ASSERT_TRUE(db::db_open(state, *store, "com.vornpos.hub", data));
    auto v = settings::settings_get(state, "ui.language");
    ASSERT_TRUE(v);
    EXPECT_EQ(**v, "\"sr\"");
  }
}

}  // namespace
