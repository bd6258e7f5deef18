/*
 * Encrypts and decrypts byte buffers in the age v1 format with one scrypt passphrase recipient.
 * scrypt turns the passphrase into a key that wraps a random 16-byte file key, and HKDF derives
 * from the file key one key for the header MAC and another for the payload. The payload is sealed
 * with ChaCha20-Poly1305 in chunks of 64 KiB. Decryption must keep its order: parse the header,
 * unwrap the file key, check the MAC, then open the chunks, since each step needs the result of
 * the one before.
 */
#include "storage/age.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace age {
namespace {

constexpr std::string_view VERSION_LINE = "age-encryption.org/v1";
constexpr std::string_view SCRYPT_LABEL = "age-encryption.org/v1/scrypt";
// Counts plaintext; a full sealed chunk takes 65536 + 16 = 65552 bytes.
constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::size_t TAG = 16;
constexpr std::size_t FILE_KEY = 16;

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The caller owns the returned context and must free it; both callers hand it to a unique_ptr at
// once.
Result<EVP_KDF_CTX*> kdf_ctx(const char* name) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  if (kdf == nullptr) return Error{std::string("OpenSSL has no ") + name};
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context keeps its own reference to the algorithm, so this one can be released on success
  // and failure alike.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return Error{"out of memory"};
  return ctx;
}

// Fills the whole of out, so its size sets the key length. Different info strings give independent
// keys from the same input key.
Status hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                   std::string_view info, std::span<std::uint8_t> out) {
  auto ctx = kdf_ctx("HKDF");
  if (!ctx) return Error{ctx.error()};
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> owner(*ctx);
  char digest[] = "SHA256";
  // Room for digest, key, salt, info and the end marker. Without a salt the marker moves up one
  // place, which is why i is counted.
  OSSL_PARAM params[5];
  std::size_t i = 0;
  params[i++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  // OSSL_PARAM has no const pointers; the derivation only reads these buffers.
  params[i++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size());
  if (!salt.empty()) {
    params[i++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
  }
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                  const_cast<char*>(info.data()), info.size());
  params[i] = OSSL_PARAM_construct_end();
  if (EVP_KDF_derive(owner.get(), out.data(), out.size(), params) != 1) {
    return Error{"HKDF failed"};
  }
  return success();
}

bool hmac_sha256(std::span<const std::uint8_t> key, std::string_view data,
                 std::array<std::uint8_t, 32>& out) {
  std::size_t len = 0;
  return EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                   reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
                   out.size(), &len) != nullptr &&
         len == 32;
}

// ChaCha20-Poly1305 with a 12-byte nonce; `out` receives ciphertext and tag.
bool seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 12> nonce,
          std::span<const std::uint8_t> plain, std::uint8_t* out) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The chain stops at the first failing call. Ciphertext is exactly as long as the plaintext, so
  // the tag goes at out + plain.size(), and out must hold 16 bytes more than plain.
  return ctx &&
         EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(),
                            nonce.data()) == 1 &&
         EVP_EncryptUpdate(ctx.get(), out, &len, plain.data(), static_cast<int>(plain.size())) ==
             1 &&
         EVP_EncryptFinal_ex(ctx.get(), out + len, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, TAG, out + plain.size()) == 1;
}

// Opens ciphertext-with-tag into `out` (size = input - 16). False when the tag does not match.
bool open(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 12> nonce,
          std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  // Also keeps the subtraction below from wrapping around.
  if (sealed.size() < TAG) return false;
  const std::size_t n = sealed.size() - TAG;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // Plaintext reaches out before the final call compares the tag, so after a false result the
  // contents of out must not be used.
  return ctx &&
         EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(),
                            nonce.data()) == 1 &&
         EVP_DecryptUpdate(ctx.get(), out, &len, sealed.data(), static_cast<int>(n)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, TAG,
                             const_cast<std::uint8_t*>(sealed.data() + n)) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
}

std::string b64(std::span<const std::uint8_t> bytes) {
  // The length macro counts a terminating zero, which the resize removes: 16 bytes need 23 places
  // and give 22 characters.
  std::string out(
      sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Strict, canonical, unpadded base64 of exactly `want` bytes.
bool unb64(std::string_view text, std::span<std::uint8_t> out) {
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so the end
  // position is compared as well. The length test refuses input that decodes to too few bytes.
  return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                           sodium_base64_VARIANT_ORIGINAL_NO_PADDING) == 0 &&
         end == text.data() + text.size() && len == out.size();
}

// The first 11 bytes hold the counter in big-endian order and the twelfth marks the last chunk:
// counter 258 puts 1 in n[9] and 2 in n[10]. The mark makes a file cut at a chunk boundary fail to
// open.
std::array<std::uint8_t, 12> chunk_nonce(std::uint64_t counter, bool last) {
  std::array<std::uint8_t, 12> n{};
  for (int i = 0; i < 8; ++i) n[10 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  n[11] = last ? 1 : 0;
  return n;
}

// Puts the format's label before the salt, giving 28 + 16 = 44 bytes. Both directions must use it
// or the wrap keys differ.
std::vector<std::uint8_t> scrypt_salt(std::span<const std::uint8_t> salt) {
  std::vector<std::uint8_t> s(SCRYPT_LABEL.size() + salt.size());
  std::memcpy(s.data(), SCRYPT_LABEL.data(), SCRYPT_LABEL.size());
  std::memcpy(s.data() + SCRYPT_LABEL.size(), salt.data(), salt.size());
  return s;
}

// A cursor over the header's lines; every line must end in a line feed.
struct Lines {
  std::string_view text;
  std::size_t pos = 0;
  // On false, line and pos stay as they were. After the header's last line, pos is the offset of
  // the first payload byte.
  bool next(std::string_view& line) {
    const auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    line = text.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
  }
};

// Accepts 1 to 99 without a leading zero: "18" gives 18, while "08" and "+8" are refused. The
// caller sets the real upper limit.
bool parse_work_factor(std::string_view s, int& out) {
  if (s.empty() || s.size() > 2 || s[0] < '1' || s[0] > '9') return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return std::from_chars(s.data(), s.data() + s.size(), out).ec == std::errc();
}

}  // namespace

Status scrypt(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
              int work_factor, std::span<std::uint8_t> out) {
  auto ctx = kdf_ctx("SCRYPT");
  if (!ctx) return Error{ctx.error()};
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> owner(*ctx);
  // The work factor is the base-2 logarithm of the cost and must be below 64 for the shift. For
  // 18, n is 262144 and scrypt's table takes 128 * 8 * 262144 bytes, or 256 MiB, which maxmem has
  // to cover.
  std::uint64_t n = std::uint64_t{1} << work_factor;
  std::uint32_t r = 8, p = 1;
  // Without an explicit limit OpenSSL refuses anything above 32 MiB.
  std::uint64_t maxmem = 128ULL * r * p + 128ULL * r * (n + 2) + 1024 * 1024;
  // The number entries point at the locals above, so those must live until the derivation is done.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_PASSWORD, const_cast<std::uint8_t*>(password.data()), password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
      OSSL_PARAM_construct_end()};
  if (EVP_KDF_derive(owner.get(), out.data(), out.size(), params) != 1) {
    return Error{"scrypt failed (work factor " + std::to_string(work_factor) + ")"};
  }
  return success();
}

// The result is the text header, a 16-byte nonce and the sealed chunks, in that order. Salt, nonce
// and file key are drawn anew on each call, so equal input gives different output.
Result<std::vector<std::uint8_t>> encrypt_with_passphrase(std::span<const std::uint8_t> plaintext,
                                                          std::span<const std::uint8_t> passphrase,
                                                          int work_factor) {
  std::array<std::uint8_t, FILE_KEY> file_key{};
  std::array<std::uint8_t, 16> salt{}, nonce{};
  if (!storage::os_random(file_key) || !storage::os_random(salt) || !storage::os_random(nonce)) {
    return Error{"no random source"};
  }
  struct Wipe {
    std::span<std::uint8_t> s;
    ~Wipe() { storage::wipe(s.data(), s.size()); }
  };
  std::array<std::uint8_t, 32> wrap_key{}, mac_key{}, payload_key{};
  // The guards are declared after the arrays they view, so they run first when the function
  // returns and clear memory that still exists.
  Wipe w1{file_key}, w2{wrap_key}, w3{mac_key}, w4{payload_key};

  if (auto s = scrypt(passphrase, scrypt_salt(salt), work_factor, wrap_key); !s) {
    return Error{s.error()};
  }
  std::array<std::uint8_t, FILE_KEY + TAG> body{};
  // A fixed nonce is acceptable because the random salt makes each wrap key serve for a single
  // message.
  const std::array<std::uint8_t, 12> zero{};
  if (!seal(wrap_key, zero, file_key, body.data())) return Error{"cannot wrap the file key"};

  // Ends in "---" without the following space, because the MAC covers exactly this much. The
  // 32-byte body becomes 43 characters, so it fits on one line.
  std::string header = std::string(VERSION_LINE) + "\n-> scrypt " + b64(salt) + " " +
                       std::to_string(work_factor) + "\n" + b64(body) + "\n---";
  std::array<std::uint8_t, 32> mac{};
  if (!hkdf_sha256(file_key, {}, "header", mac_key) || !hmac_sha256(mac_key, header, mac)) {
    return Error{"cannot authenticate the header"};
  }
  header += " " + b64(mac) + "\n";

  // The nonce is the HKDF salt, not a cipher nonce: it gives each file its own payload key, so
  // chunk counters can start at 0.
  if (!hkdf_sha256(file_key, nonce, "payload", payload_key)) return Error{"HKDF failed"};
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  std::uint64_t counter = 0;
  std::size_t pos = 0;
  // Runs at least once, so empty plaintext still yields a final chunk made of a tag alone. 70000
  // bytes give chunks of 65536 and 4464; exactly 65536 give one chunk, marked last.
  do {
    const std::size_t n = std::min(CHUNK, plaintext.size() - pos);
    const bool last = pos + n == plaintext.size();
    const auto cn = chunk_nonce(counter++, last);
    const std::size_t at = out.size();
    // Growing the vector may move it, so the output address is taken after this.
    out.resize(at + n + TAG);
    if (!seal(payload_key, cn, plaintext.subspan(pos, n), out.data() + at)) {
      return Error{"cannot encrypt the payload"};
    }
    pos += n;
  } while (pos < plaintext.size());
  return out;
}

Result<storage::SecureBytes> decrypt_with_passphrase(std::span<const std::uint8_t> file,
                                                     std::span<const std::uint8_t> passphrase,
                                                     int max_work_factor) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  Lines lines{text};
  std::string_view line;
  if (!lines.next(line) || line != VERSION_LINE) return Error{"not an age v1 file"};

  if (!lines.next(line) || !line.starts_with("-> ")) return Error{"age header has no recipient"};
  std::vector<std::string_view> args;
  // Splits at single spaces. The <= turns a trailing space into an extra empty argument, which the
  // count of three then refuses.
  for (std::size_t p = 3; p <= line.size();) {
    const auto sp = std::min(line.find(' ', p), line.size());
    args.push_back(line.substr(p, sp - p));
    p = sp + 1;
  }
  if (args.empty() || args[0] != "scrypt") return Error{"age recipient is not scrypt"};
  if (args.size() != 3) return Error{"malformed scrypt recipient"};
  std::array<std::uint8_t, 16> salt{};
  if (!unb64(args[1], salt)) return Error{"malformed scrypt salt"};
  int work_factor = 0;
  if (!parse_work_factor(args[2], work_factor)) return Error{"malformed scrypt work factor"};
  // Tested before scrypt runs, because the number comes from the file and each step up doubles the
  // memory and time.
  if (work_factor > max_work_factor) {
    return Error{"scrypt work factor " + std::to_string(work_factor) + " is above the limit of " +
                 std::to_string(max_work_factor)};
  }
  std::string body_text;
  // A line shorter than 64 characters ends the body, so text that fills its last line must be
  // followed by an empty one.
  for (;;) {
    if (!lines.next(line) || line.size() > 64) return Error{"malformed recipient body"};
    body_text += line;
    if (line.size() < 64) break;
  }
  std::array<std::uint8_t, FILE_KEY + TAG> body{};
  if (!unb64(body_text, body)) return Error{"malformed recipient body"};

  // Kept because the MAC covers the text from the start of the file through this line's three
  // dashes.
  const std::size_t mac_line_start = lines.pos;
  if (!lines.next(line)) return Error{"age header is truncated"};
  if (line.starts_with("->")) return Error{"an scrypt recipient must be the only one"};
  if (!line.starts_with("--- ")) return Error{"malformed age header"};
  std::array<std::uint8_t, 32> mac{};
  if (!unb64(line.substr(4), mac)) return Error{"malformed header MAC"};
  const std::string_view header = text.substr(0, mac_line_start + 3);
  const auto payload = file.subspan(lines.pos);

  std::array<std::uint8_t, 32> wrap_key{}, mac_key{}, payload_key{};
  std::array<std::uint8_t, FILE_KEY> file_key{};
  std::array<std::uint8_t, 32> want{};
  struct Wipe {
    std::span<std::uint8_t> s;
    ~Wipe() { storage::wipe(s.data(), s.size()); }
  } w1{wrap_key}, w2{mac_key}, w3{payload_key}, w4{file_key};

  if (auto s = scrypt(passphrase, scrypt_salt(salt), work_factor, wrap_key); !s) {
    return Error{s.error()};
  }
  const std::array<std::uint8_t, 12> zero{};
  // A wrong passphrase and a damaged body fail the tag in the same way, so the message names both.
  if (!open(wrap_key, zero, body, file_key.data())) {
    return Error{"incorrect master key, or the vault's recipient is damaged"};
  }
  if (!hkdf_sha256(file_key, {}, "header", mac_key) || !hmac_sha256(mac_key, header, want)) {
    return Error{"cannot authenticate the header"};
  }
  // Compares in a time that does not depend on where the bytes differ.
  if (CRYPTO_memcmp(want.data(), mac.data(), mac.size()) != 0) {
    return Error{"age header MAC does not match: the vault is damaged"};
  }
  if (payload.size() < 16) return Error{"age payload is truncated"};
  if (!hkdf_sha256(file_key, payload.first(16), "payload", payload_key)) {
    return Error{"HKDF failed"};
  }
  const auto chunks = payload.subspan(16);
  if (chunks.size() < TAG) return Error{"age payload has no final chunk"};
  storage::SecureBytes out;
  // The sealed size exceeds the plaintext size, so the resizes below do not move plaintext already
  // written.
  out.vec().reserve(chunks.size());
  std::uint64_t counter = 0;
  for (std::size_t pos = 0; pos < chunks.size();) {
    const std::size_t n = std::min(CHUNK + TAG, chunks.size() - pos);
    // Decided by position alone: if trailing chunks are missing, an earlier one is opened as the
    // last and its tag fails.
    const bool last = pos + n == chunks.size();
    if (n < TAG) return Error{"age payload is truncated"};
    // A chunk holding only a tag is valid just for empty plaintext, where it is the first chunk
    // too.
    if (last && n == TAG && pos != 0) return Error{"age payload ends in an empty chunk"};
    const auto cn = chunk_nonce(counter++, last);
    const std::size_t at = out.size();
    out.vec().resize(at + n - TAG);
    if (!open(payload_key, cn, chunks.subspan(pos, n), out.data() + at)) {
      return Error{last ? "age payload is damaged or truncated" : "age payload is damaged"};
    }
    pos += n;
  }
  return out;
}

}  // namespace age
