/*
 * Turns the clients in memory into a vault file and back. Saving serialises the state, compresses
 * it with zstd, encrypts it and puts the magic and version in front; opening undoes these steps in
 * reverse and checks each layer before using the next. Changes to clients stay in memory until
 * save_vault writes the whole state again.
 */
#include "storage/vault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>

#include "storage/age.hpp"
#include "storage/atomic_file.hpp"

namespace vault {
namespace {

constexpr std::string_view STATE_MAGIC = "VHS1";
// The state holds a handful of keys; anything claiming more is damage, not data.
constexpr std::size_t MAX_STATE = 16 * 1024 * 1024;

// Numbers are little-endian, `Width` bytes wide.
template <std::size_t Width>
void put(std::vector<std::uint8_t>& out, std::uint64_t v) {
  // Lowest byte first: put<4> of 300 appends 2C 01 00 00.
  for (std::size_t i = 0; i < Width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_bytes(std::vector<std::uint8_t>& out, std::string_view s) {
  put<4>(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

// Reads forward over borrowed bytes and keeps `pos` at or below `in.size()`, so the remaining
// length never wraps below zero. After a false return `pos` may have moved, so the caller must
// give up.
struct Reader {
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;
  template <class T>
  bool number(T& v) {
    if (in.size() - pos < sizeof(T)) return false;
    v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= T{in[pos + i]} << (8 * i);
    pos += sizeof(T);
    return true;
  }
  bool bytes(std::string& s) {
    std::uint32_t n = 0;
    // The length is compared with what is left before anything is allocated, so a false length of
    // 4 GB fails here.
    if (!number(n) || in.size() - pos < n) return false;
    s.assign(reinterpret_cast<const char*>(in.data() + pos), n);
    pos += n;
    return true;
  }
};

}  // namespace

// Maps iterate in key order, so equal states give equal bytes; an empty state is the magic and
// four zero bytes.
std::vector<std::uint8_t> serialize_state(const State& state) {
  std::vector<std::uint8_t> out(STATE_MAGIC.begin(), STATE_MAGIC.end());
  put<4>(out, state.clients.size());
  for (const auto& [name, client] : state.clients) {
    put_bytes(out, name);
    put<4>(out, client.records.size());
    for (const auto& [key, record] : client.records) {
      put_bytes(out, key);
      put_bytes(out, record.value);
      out.push_back(record.expires_ms ? 1 : 0);
      if (record.expires_ms) put<8>(out, *record.expires_ms);
    }
  }
  return out;
}

Result<State> deserialize_state(std::span<const std::uint8_t> bytes) {
  const Error damaged{"vault state is damaged"};
  if (bytes.size() < STATE_MAGIC.size() ||
      std::memcmp(bytes.data(), STATE_MAGIC.data(), STATE_MAGIC.size()) != 0) {
    return damaged;
  }
  Reader r{bytes, STATE_MAGIC.size()};
  State state;
  std::uint32_t clients = 0;
  if (!r.number(clients)) return damaged;
  // The counts are not used to reserve memory; a false one runs out of input and ends as damage.
  for (std::uint32_t c = 0; c < clients; ++c) {
    std::string name;
    std::uint32_t records = 0;
    if (!r.bytes(name) || !r.number(records)) return damaged;
    Client client;
    for (std::uint32_t k = 0; k < records; ++k) {
      std::string key;
      Record record;
      std::uint8_t has_expiry = 0;
      // The position test covers the one-byte expiry flag, which is read next without the Reader's
      // own check.
      if (!r.bytes(key) || !r.bytes(record.value) || r.pos >= bytes.size()) return damaged;
      has_expiry = bytes[r.pos++];
      if (has_expiry > 1) return damaged;
      if (has_expiry) {
        std::uint64_t at = 0;
        if (!r.number(at)) return damaged;
        record.expires_ms = at;
      }
      // serialize_state writes from maps, so a repeated key can only be damage.
      if (!client.records.emplace(std::move(key), std::move(record)).second) return damaged;
    }
    if (!state.clients.emplace(std::move(name), std::move(client)).second) return damaged;
  }
  if (r.pos != bytes.size()) return damaged;
  return state;
}

Result<std::vector<std::uint8_t>> encode_vault_file(const State& state,
                                                    std::span<const std::uint8_t, 32> key,
                                                    int work_factor) {
  // Both buffers hold the secrets unencrypted, so they are of the type that wipes itself on every
  // return.
  storage::SecureBytes plain(serialize_state(state));
  storage::SecureBytes packed(std::vector<std::uint8_t>(ZSTD_compressBound(plain.size())));
  const std::size_t n = ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3);
  if (ZSTD_isError(n))
    return Error{std::string("cannot compress the vault: ") + ZSTD_getErrorName(n)};
  // Only the first `n` bytes are data; `packed` was sized for the worst case.
  auto sealed = age::encrypt_with_passphrase(packed.span().first(n), key, work_factor);
  if (!sealed) return Error{sealed.error()};
  std::vector<std::uint8_t> file(MAGIC.begin(), MAGIC.end());
  file.insert(file.end(), std::begin(VERSION), std::end(VERSION));
  file.insert(file.end(), sealed->begin(), sealed->end());
  return file;
}

Result<State> parse_vault_file(std::span<const std::uint8_t> file,
                               std::span<const std::uint8_t, 32> key, int max_work_factor) {
  // Seven bytes, five of magic and two of version, stand unencrypted, so a foreign file is refused
  // before the costly key derivation.
  const std::size_t head = MAGIC.size() + 2;
  if (file.size() < head || std::memcmp(file.data(), MAGIC.data(), MAGIC.size()) != 0) {
    return Error{"not a vault file (bad magic)"};
  }
  if (file[MAGIC.size()] != VERSION[0] || file[MAGIC.size() + 1] != VERSION[1]) {
    return Error{"unsupported vault version"};
  }
  auto packed = age::decrypt_with_passphrase(file.subspan(head), key, max_work_factor);
  if (!packed) return Error{packed.error()};
  // The frame states its own unpacked size, which is checked against the limit before that much
  // memory is allocated and must match the result exactly.
  const auto size = ZSTD_getFrameContentSize(packed->data(), packed->size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > MAX_STATE) {
    return Error{"vault state is damaged"};
  }
  storage::SecureBytes plain(std::vector<std::uint8_t>(static_cast<std::size_t>(size)));
  const std::size_t n = ZSTD_decompress(plain.data(), plain.size(), packed->data(), packed->size());
  if (ZSTD_isError(n) || n != size) return Error{"vault state is damaged"};
  return deserialize_state(plain.span());
}

Result<Vault> open_vault(const std::filesystem::path& path, std::span<const std::uint8_t, 32> key) {
  Vault v;
  v.path = path;
  std::copy(key.begin(), key.end(), v.key.bytes.begin());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // The vault returned here has its path and key set, so save_vault can create the file. Other
    // errors must not pass as empty, or the next save could replace a vault that exists.
    if (errno == ENOENT) return v;
    return Error{"cannot read " + path.string() + ": " + std::strerror(errno)};
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so it is kept first.
      const int e = errno;
      ::close(fd);
      return Error{"cannot read " + path.string() + ": " + std::strerror(e)};
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
    // Tested after each read, so the data held stays within one 64 KiB chunk of the limit.
    if (bytes.size() > 64 * 1024 * 1024) {
      ::close(fd);
      return Error{"vault file is too large"};
    }
  }
  ::close(fd);
  auto state = parse_vault_file(bytes, key);
  if (!state) return Error{state.error()};
  v.state = std::move(*state);
  return v;
}

Result<Client> load_client(const Vault& vault, std::string_view name) {
  auto it = vault.state.clients.find(std::string(name));
  if (it == vault.state.clients.end()) {
    return Error{"client `" + std::string(name) + "` not found in the vault"};
  }
  // A copy: changes to it reach the vault only through write_client.
  return it->second;
}

Client create_client() {
  return {};
}

void write_client(Vault& vault, std::string_view name, const Client& client) {
  vault.state.clients[std::string(name)] = client;
}

// If encoding fails, this returns before the old file is touched.
Status save_vault(const Vault& vault) {
  auto file = encode_vault_file(vault.state, vault.key.span(), vault.work_factor);
  if (!file) return Error{file.error()};
  return storage::write_file_atomic(vault.path, *file, 0600);
}

}  // namespace vault
