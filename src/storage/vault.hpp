// The ".vault.hold" file: named clients, each a small store of byte-string records, kept
// compressed inside an age v1 file (one scrypt recipient) behind the "PARTI" magic and version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "storage/secure_bytes.hpp"

namespace vault {

inline constexpr std::string_view MAGIC = "PARTI";
inline constexpr std::uint8_t VERSION[2] = {0x03, 0x00};
inline constexpr int WORK_FACTOR = 19;
// 2^20 already costs 1 GiB; a tampered header may not demand more.
inline constexpr int MAX_WORK_FACTOR = 20;

struct Record {
  std::string value;  // bytes
  std::optional<std::uint64_t> expires_ms;

  Record() = default;
  Record(const Record&) = default;
  Record(Record&&) = default;
  Record& operator=(const Record&) = default;
  Record& operator=(Record&&) = default;
  ~Record() { storage::wipe(value); }
};

struct Client {
  std::map<std::string, Record> records;
};

struct State {
  std::map<std::string, Client> clients;
};

// The serialised, uncompressed state (ours: "VHS1", then length-prefixed clients and records).
std::vector<std::uint8_t> serialize_state(const State& state);
Result<State> deserialize_state(std::span<const std::uint8_t> bytes);

// A whole vault file from its state; pure except for the random salt, key and nonce.
Result<std::vector<std::uint8_t>> encode_vault_file(const State& state,
                                                    std::span<const std::uint8_t, 32> key,
                                                    int work_factor = WORK_FACTOR);
// Reads a whole vault file. Pure over its inputs: any damage is an error, never an empty state.
// A header asking for a work factor above `max_work_factor` is refused before any derivation.
Result<State> parse_vault_file(std::span<const std::uint8_t> file,
                               std::span<const std::uint8_t, 32> key,
                               int max_work_factor = MAX_WORK_FACTOR);

// An opened vault: its path, its key and the clients in memory.
struct Vault {
  std::filesystem::path path;
  storage::Key32 key;
  State state;
  int work_factor = WORK_FACTOR;
};

// Reads and decrypts the file when it exists; a vault without a file starts empty. Only a missing
// file counts as empty: every other failure to read it is an error.
Result<Vault> open_vault(const std::filesystem::path& path, std::span<const std::uint8_t, 32> key);
Result<Client> load_client(const Vault& vault, std::string_view name);
Client create_client();
void write_client(Vault& vault, std::string_view name, const Client& client);
// Encrypts the whole vault and replaces its file atomically, owner-only.
Status save_vault(const Vault& vault);

}  // namespace vault
