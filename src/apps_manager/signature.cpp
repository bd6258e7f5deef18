#include "apps_manager/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Keys and signatures are read without libsodium: a start only checks the update key's shape,
// and libsodium is loaded for the first signature actually checked.
#include "common/strict_base64.hpp"

namespace apps_manager {
namespace {

constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::size_t KEY_LINE_BYTES = 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t SIGNATURE_LINE_BYTES = 2 + KEY_ID_BYTES + crypto_sign_BYTES;
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Accepts the text of a file as is, or base64 of it.
std::string file_text(std::string_view value) {
  if (value.starts_with("untrusted comment:")) return std::string(value);
  if (auto decoded = strict_base64::decode(value))
    return std::string(decoded->begin(), decoded->end());
  return std::string(value);
}

Result<std::array<unsigned char, KEY_LINE_BYTES>> parse_key(std::string_view value) {
  std::string line(value);
  const std::string text = file_text(value);
  if (text.starts_with("untrusted comment:")) {
    const auto lines = lines_of(text);
    if (lines.size() < 2) return Error{"the installer signing key is malformed"};
    line = lines[1];
  }
  const auto bytes = strict_base64::decode(line);
  std::array<unsigned char, KEY_LINE_BYTES> key{};
  if (!bytes || bytes->size() != key.size() || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return Error{"the installer signing key is malformed"};
  }
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<std::vector<unsigned char>> blake2b_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{"cannot read the downloaded installer"};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return Error{"cannot read the downloaded installer"};
  std::vector<unsigned char> hash(crypto_generichash_BYTES_MAX);
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

// `text` is base64 of a minisign file whose second line decodes to `size` bytes starting with one
// of the algorithm tags.
bool minisign_file(std::string_view text, std::size_t size,
                   std::initializer_list<std::string_view> tags) {
  const auto decoded = strict_base64::decode(text);
  if (!decoded) return false;
  const std::string file(decoded->begin(), decoded->end());
  if (!file.starts_with("untrusted comment:")) return false;
  const auto lines = lines_of(file);
  if (lines.size() < 2) return false;
  const auto bytes = strict_base64::decode(lines[1]);
  if (!bytes || bytes->size() != size) return false;
  const std::string_view tag(reinterpret_cast<const char*>(bytes->data()), 2);
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

}  // namespace

bool is_minisign_public_key_file(std::string_view text) {
  return minisign_file(text, KEY_LINE_BYTES, {"Ed"});
}

namespace {

// A signature file's parts, its trusted comment verified against the key; legacy signatures over
// the whole file are refused, since checking one means holding the whole file in memory.
struct Checked {
  std::array<unsigned char, KEY_LINE_BYTES> key;
  std::vector<unsigned char> signature;  // algorithm, key id, signature
  std::string comment;
};

Result<Checked> check_signature_file(std::string_view signature, std::string_view public_key) {
  if (sodium_init() < 0) return Error{"the signature check cannot start"};
  auto key = parse_key(public_key);
  if (!key) return Error{key.error()};
  const auto lines = lines_of(file_text(signature));
  if (lines.size() < 4 || !lines[2].starts_with(TRUSTED_PREFIX)) {
    return Error{std::string(SIGNATURE_MISMATCH)};
  }
  auto sig = strict_base64::decode(lines[1]);
  const auto global = strict_base64::decode(lines[3]);
  if (!sig || sig->size() != SIGNATURE_LINE_BYTES || !global ||
      global->size() != crypto_sign_BYTES ||
      !std::equal(sig->begin() + 2, sig->begin() + 2 + KEY_ID_BYTES, key->begin() + 2)) {
    return Error{std::string(SIGNATURE_MISMATCH)};
  }
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') return Error{std::string(LEGACY_SIGNATURE)};
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return Error{std::string(SIGNATURE_MISMATCH)};
  // The global signature covers the file's signature and the trusted comment, not the file.
  std::string comment = lines[2].substr(TRUSTED_PREFIX.size());
  std::vector<unsigned char> signed_comment(sig->begin() + 2 + KEY_ID_BYTES, sig->end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key->data() + 2 + KEY_ID_BYTES) != 0) {
    return Error{std::string(SIGNATURE_MISMATCH)};
  }
  return Checked{*key, std::move(*sig), std::move(comment)};
}

}  // namespace

Result<std::string> verified_trusted_comment(std::string_view signature,
                                             std::string_view public_key) {
  auto checked = check_signature_file(signature, public_key);
  if (!checked) return Error{checked.error()};
  return std::move(checked->comment);
}

Status verify_minisign(const std::filesystem::path& file, std::string_view signature,
                       std::string_view public_key) {
  auto checked = check_signature_file(signature, public_key);
  if (!checked) return Error{checked.error()};
  // Read in pieces: the file is only ever hashed, never held whole.
  auto hash = blake2b_of(file);
  if (!hash) return Error{hash.error()};
  if (crypto_sign_verify_detached(checked->signature.data() + 2 + KEY_ID_BYTES, hash->data(),
                                  hash->size(), checked->key.data() + 2 + KEY_ID_BYTES) != 0) {
    return Error{std::string(SIGNATURE_MISMATCH)};
  }
  return success();
}

}  // namespace apps_manager
