// The vault file after its "PARTI" magic and version, read with a fixed key. The first byte picks
// what the rest is: the sealed file as it lies on disk (the age header and payload), or the
// plaintext the harness seals itself, so the decompression and the state reader behind the
// authentication are reached too. Work factors stay tiny so that every input is cheap.
#include <algorithm>
#include <array>

#include "fuzz_input.hpp"
#include "storage/age.hpp"
#include "storage/vault.hpp"

namespace {

constexpr int MAX_WORK_FACTOR = 2;
constexpr std::array<std::uint8_t, 32> KEY = [] {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x42 + i);
  return k;
}();

std::vector<std::uint8_t> with_header(std::span<const std::uint8_t> sealed) {
  std::vector<std::uint8_t> file(vault::MAGIC.begin(), vault::MAGIC.end());
  file.insert(file.end(), std::begin(vault::VERSION), std::end(vault::VERSION));
  file.insert(file.end(), sealed.begin(), sealed.end());
  return file;
}

// A state that was read writes out and reads back as the same state.
void check_round_trip(const vault::State& state) {
  const auto bytes = vault::serialize_state(state);
  auto file = vault::encode_vault_file(state, KEY, 1);
  fuzz::check(file.ok());
  auto again = vault::parse_vault_file(*file, KEY, MAX_WORK_FACTOR);
  fuzz::check(again.ok() && vault::serialize_state(*again) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  Result<vault::State> state = Error{""};
  if (data[0] % 2 == 0) {
    state = vault::parse_vault_file(with_header(rest), KEY, MAX_WORK_FACTOR);
  } else {
    auto sealed = age::encrypt_with_passphrase(rest, KEY, 1);
    fuzz::check(sealed.ok());
    state = vault::parse_vault_file(with_header(*sealed), KEY, MAX_WORK_FACTOR);
  }
  if (state) check_round_trip(*state);
  return 0;
}
