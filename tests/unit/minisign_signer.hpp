// A minisign key made for the test, signing as minisign does: "ED" over the BLAKE2b-512 hash of
// the data, or the legacy "Ed" over the data itself, with a trusted comment under a global
// signature.
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace test_minisign {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::string key_id = "testkey1";

  Signer() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
  }

  // The key's base64 line, as VORNHUB_INSTALLER_PUBKEY holds it.
  std::string key_line() const {
    return base64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size()));
  }
  // Base64 of the whole public key file, as VORNHUB_UPDATE_PUBKEY holds it.
  std::string key_file_base64() const {
    return base64("untrusted comment: minisign public key\n" + key_line() + "\n");
  }

  std::string sign(std::string_view data, std::string_view comment, bool legacy = false) const {
    std::string message(data);
    if (!legacy) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk.data());
    const std::string sig_bytes(reinterpret_cast<const char*>(sig), sizeof sig);
    const std::string global_message = sig_bytes + std::string(comment);
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk.data());
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(legacy ? "Ed" : "ED") + key_id + sig_bytes) +
           "\ntrusted comment: " + std::string(comment) + "\n" +
           base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
  }
};

}  // namespace test_minisign
