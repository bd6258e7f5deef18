/*
 * Checks the vault file from the inside out: the age encryption, the serialised state within it,
 * and load_or_create_db_key, which takes the database key from the vault or makes and saves a new
 * one. Damaged input is made by cutting or changing a good file, and has to end in an error. The
 * key tests put files into a fresh directory, make the call and compare the vault's bytes before
 * and after, so an overwritten vault shows up even when the returned result looks right.
 */
#include "storage/vault.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "storage/age.hpp"
#include "storage/db.hpp"
#include "test_host.hpp"

namespace {

// The real work factor costs seconds and half a gigabyte per derivation; the format is the same.
constexpr int FAST = 10;

// A file that does not exist reads as empty, so a vault that was never written compares equal to
// the empty value used for it.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_bytes(const std::filesystem::path& p, std::span<const std::uint8_t> b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

storage::Key32 key_of(std::uint8_t fill) {
  storage::Key32 k;
  k.bytes.fill(fill);
  return k;
}

// A fixed pattern in which neighbouring bytes differ (3, 10, 17 and so on, modulo 256), so that
// shifted or swapped data doesn't compare equal.
std::vector<std::uint8_t> bytes_of(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

TEST(Age, RoundTripsAcrossChunkSizes) {
  const auto pass = key_of(0x42);
  // The age format encrypts in chunks of 65536 bytes. These sizes give an empty payload, a tiny
  // one, one full chunk, one byte into a second chunk, and three full chunks with 3392 bytes left
  // over.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                        std::size_t{200000}}) {
    const auto plain = bytes_of(n);
    auto sealed = age::encrypt_with_passphrase(plain, pass.bytes, FAST);
    ASSERT_TRUE(sealed) << sealed.error();
    auto opened = age::decrypt_with_passphrase(*sealed, pass.bytes);
    ASSERT_TRUE(opened) << n << ": " << opened.error();
    EXPECT_EQ(std::vector<std::uint8_t>(opened->data(), opened->data() + opened->size()), plain);
  }
}

TEST(Age, RejectsDamageAndTruncation) {
  const auto pass = key_of(0x42);
  // 100000 bytes need two chunks, which gives the cases a boundary between chunks to cut at.
  auto sealed = age::encrypt_with_passphrase(bytes_of(100000), pass.bytes, FAST);
  ASSERT_TRUE(sealed);
  const std::string text(sealed->begin(), sealed->end());
  // The line starting with "---" closes the header; its first byte is header_end, and the
  // encrypted payload starts right after its newline.
  const std::size_t header_end = text.find("\n---") + 1;
  const std::size_t payload = text.find('\n', header_end) + 1;
  // A 16-byte nonce, then a full chunk and its 16-byte tag: 65568 bytes into the payload.
  const std::size_t first_chunk_end = payload + 16 + 65536 + 16;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
  };
  auto cut = [&](std::size_t n) {
    return std::vector<std::uint8_t>(sealed->begin(), sealed->begin() + static_cast<long>(n));
  };
  auto flip = [&](std::size_t at) {
    auto f = *sealed;
    f[at] ^= 1;
    return f;
  };
  auto extra = *sealed;
  extra.push_back(0);
  // The cut at the chunk boundary is the subtle one: the chunk that remains is intact and passes
  // its own tag. It is refused because age marks the final chunk as such, and this one is not
  // marked.
  const Case cases[] = {
      {"empty", cut(0)},
      {"in the header", cut(header_end - 5)},
      {"header end", cut(payload)},
      {"nonce only", cut(payload + 16)},
      {"at a chunk boundary", cut(first_chunk_end)},
      {"final chunk cut", cut(sealed->size() - 1)},
      {"trailing byte", extra},
      {"flipped salt", flip(text.find("scrypt ") + 8)},
      {"flipped payload", flip(payload + 40)},
      {"flipped final tag", flip(sealed->size() - 1)},
  };
  for (const auto& c : cases) {
    auto r = age::decrypt_with_passphrase(c.file, pass.bytes);
    EXPECT_FALSE(r) << c.what;
  }
  EXPECT_FALSE(age::decrypt_with_passphrase(*sealed, key_of(0x43).bytes));
}

TEST(Age, RefusesMalformedOrExcessiveWorkFactors) {
  const auto pass = key_of(1);
  auto sealed = age::encrypt_with_passphrase(bytes_of(10), pass.bytes, FAST);
  ASSERT_TRUE(sealed);
  std::string text(sealed->begin(), sealed->end());
  // 30 and 21 ask for more work than is accepted, 010 has a leading zero, 1a is no number, and the
  // last one is too large for ordinary integers.
  for (const char* wf : {"30", "21", "010", "1a", "99999999999"}) {
    std::string t = text;
    // The work factor ends the scrypt line, and the header comes before the binary payload, so the
    // first match is the right one.
    t.replace(t.find(" 10\n"), 4, std::string(" ") + wf + "\n");
    auto r = age::decrypt_with_passphrase(
        {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()}, pass.bytes);
    ASSERT_FALSE(r) << wf;
  }
}

TEST(VaultState, SerialisedStateRoundTripsAndRejectsTrailingBytes) {
  vault::State s;
  s.clients["vornhub"].records["wu_bwd_z2"].value = std::string(32, '\x01');
  s.clients["other"].records["k"].value = "v";
  s.clients["other"].records["k"].expires_ms = 1234;
  auto bytes = vault::serialize_state(s);
  auto back = vault::deserialize_state(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->clients.at("other").records.at("k").expires_ms, 1234u);
  EXPECT_EQ(back->clients.at("vornhub").records.at("wu_bwd_z2").value, std::string(32, '\x01'));
  bytes.push_back(0);
  EXPECT_FALSE(vault::deserialize_state(bytes));
  // One byte was appended above, so stopping at size - 2 covers the proper prefixes of the valid
  // form and leaves out the valid form itself, which would be accepted.
  for (std::size_t n = 0; n + 1 < bytes.size(); ++n) {
    EXPECT_FALSE(vault::deserialize_state(std::span(bytes).first(n))) << n;
  }
}

// A vault as another run left it: the given records for client "vornhub" (or no client).
void plant_vault(const std::filesystem::path& dir, const storage::Key32& master,
                 std::optional<std::string> record, bool with_client = true) {
  vault::State s;
  if (with_client) {
    auto& c = s.clients["vornhub"];
    if (record) c.records["wu_bwd_z2"].value = *record;
  } else {
    // Gives a readable vault that lacks the expected client, which is a different case from an
    // empty or damaged one.
    s.clients["someone-else"];
  }
  auto file = vault::encode_vault_file(s, master.span(), FAST);
  ASSERT_TRUE(file);
  write_bytes(dir / ".vault.hold", *file);
}

TEST(DbKey, OutcomeByStartingState) {
  const auto master = key_of(9);
  const std::string stored(32, '\x5a');
  enum class Expect { StoredKey, NewKey, Error };
  struct Case {
    const char* what;
    bool vault, client, db;
    std::optional<std::string> record;
    Expect expect;
    const char* error;
    // Whether the file's bytes differ after the call, which includes a vault that did not exist
    // before.
    bool vault_rewritten;
  };
  // What decides is the database: with a vault and a database present, a missing client or record
  // is an error, because a new key could not open the existing data. Without a database the same
  // gaps are filled with a new key. A record of the wrong length is refused rather than replaced.
  const Case cases[] = {
      {"32-byte record, both files", true, true, true, stored, Expect::StoredKey, nullptr, false},
      {"32-byte record, no database", true, true, false, stored, Expect::StoredKey, nullptr, false},
      {"16-byte record", true, true, true, std::string(16, 'x'), Expect::Error,
       "db key in stronghold has invalid length: expected 32, got 16", false},
      {"client missing, both files", true, false, true, std::nullopt, Expect::Error,
       "stronghold error: Existing vault/db but failed to load stronghold client; refusing to "
       "recreate. error=client `vornhub` not found in the vault",
       false},
      {"client missing, no database", true, false, false, std::nullopt, Expect::NewKey, nullptr,
       true},
      {"record missing, both files", true, true, true, std::nullopt, Expect::Error,
       "db key missing from stronghold", false},
      {"record missing, no database", true, true, false, std::nullopt, Expect::NewKey, nullptr,
       true},
      {"first start", false, false, false, std::nullopt, Expect::NewKey, nullptr, true},
      {"database without vault", false, false, true, std::nullopt, Expect::NewKey, nullptr, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.vault) plant_vault(dir.path, master, c.record, c.client);
    // Ten bytes that are no real database will do, since only the file's presence plays a part
    // here.
    if (c.db) write_bytes(dir.path / ".local.db", bytes_of(10));
    const auto before =
        c.vault ? read_bytes(dir.path / ".vault.hold") : std::vector<std::uint8_t>{};
    auto key = db::load_or_create_db_key(dir.path, master, {FAST});
    const auto after = read_bytes(dir.path / ".vault.hold");
    switch (c.expect) {
      case Expect::StoredKey:
        ASSERT_TRUE(key) << c.what << ": " << key.error();
        EXPECT_EQ(std::string(key->bytes.begin(), key->bytes.end()), stored) << c.what;
        break;
      case Expect::NewKey: {
        ASSERT_TRUE(key) << c.what << ": " << key.error();
        // The new key is what the saved vault now holds.
        auto state = vault::parse_vault_file(after, master.span());
        ASSERT_TRUE(state) << c.what;
        EXPECT_EQ(state->clients.at("vornhub").records.at("wu_bwd_z2").value,
                  std::string(key->bytes.begin(), key->bytes.end()))
            << c.what;
        struct stat st {};
        ASSERT_EQ(::stat((dir.path / ".vault.hold").c_str(), &st), 0);
        // The key file may be read and written by its owner alone; the mask removes the file type
        // bits.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        break;
      }
      case Expect::Error:
        ASSERT_FALSE(key) << c.what;
        EXPECT_EQ(key.error(), c.error) << c.what;
        break;
    }
    // Encrypting draws a new random salt, so even saving the same state again would change the
    // bytes. Equal bytes therefore mean that nothing was saved.
    EXPECT_EQ(after != before, c.vault_rewritten) << c.what;
    // Nothing but the vault itself is left behind (no temporary files).
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
    // One file for a database that was planted and one for a vault that was there or has been
    // made.
    EXPECT_EQ(files, (c.db ? 1u : 0u) + (c.vault || c.vault_rewritten ? 1u : 0u)) << c.what;
  }
}

TEST(DbKey, DamagedVaultIsAnErrorAndStaysByteIdentical) {
  const auto master = key_of(9);
  TempDir good;
  plant_vault(good.path, master, std::string(32, 'k'));
  const auto file = read_bytes(good.path / ".vault.hold");
  const std::string text(file.begin(), file.end());
  const std::size_t header_end = text.find("\n---");
  // header_end is the newline before "---" here, so the search starts one further; otherwise it
  // would find that same newline.
  const std::size_t payload = text.find('\n', header_end + 1) + 1;

  auto with = [&](auto edit) {
    auto f = file;
    edit(f);
    return f;
  };
  std::string wf30 = text;
  wf30.replace(wf30.find(" 10\n"), 4, " 30\n");
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // Chosen for each case, so that the last one can pair an undamaged file with the wrong key.
    const storage::Key32* key;
  };
  const auto other = key_of(8);
  const Case cases[] = {
      {"empty file", {}, &master},
      {"cut at 7", with([](auto& f) { f.resize(7); }), &master},
      {"cut at header end", with([&](auto& f) { f.resize(payload); }), &master},
      {"cut in the final chunk", with([](auto& f) { f.pop_back(); }), &master},
      {"trailing byte", with([](auto& f) { f.push_back(1); }), &master},
      {"flipped payload byte", with([&](auto& f) { f[payload + 20] ^= 0x10; }), &master},
      {"flipped header byte", with([&](auto& f) { f[12] ^= 0x01; }), &master},
      {"wrong magic", with([](auto& f) { f[0] = 'Q'; }), &master},
      {"wrong version", with([](auto& f) { f[5] = 4; }), &master},
      {"work factor 30", std::vector<std::uint8_t>(wf30.begin(), wf30.end()), &master},
      {"wrong master key", file, &other},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir.path / ".vault.hold", c.bytes);
    auto key = db::load_or_create_db_key(dir.path, *c.key, {FAST});
    ASSERT_FALSE(key) << c.what;
    EXPECT_TRUE(key.error().starts_with("stronghold error: ")) << c.what << ": " << key.error();
    // A vault that cannot be opened may still be good, as with the wrong master key, and replacing
    // it would lose the database key for good.
    EXPECT_EQ(read_bytes(dir.path / ".vault.hold"), c.bytes) << c.what;
  }
}

TEST(DbKey, FailedSaveReturnsNoKeyAndTheNextCallStartsAgain) {
  TempDir dir;
  const auto missing = dir.path / "missing";  // no directory: the vault cannot be written
  auto key = db::load_or_create_db_key(missing, key_of(1), {FAST});
  // A key that was not saved must not be handed out: a database encrypted with it could not be
  // opened after the next start.
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().starts_with("stronghold error: cannot create ")) << key.error();
  // The failed call does not create the missing directory either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  std::filesystem::create_directory(missing);
  // The arguments are the same as before, so the first failure has left nothing behind that blocks
  // a later attempt.
  auto again = db::load_or_create_db_key(missing, key_of(1), {FAST});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::filesystem::exists(missing / ".vault.hold"));
}

}  // namespace
