// Minisign signatures (from manifests) and public keys (from settings).
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "apps_manager/signature.hpp"
#include "fuzz_input.hpp"

namespace {

struct Fixture {
  std::filesystem::path file;
  std::string key;  // a well-formed key line, so signatures get checked against something
  Fixture() {
    char name[] = "/tmp/vornhub-fuzz-minisign.XXXXXX";
    const int fd = mkstemp(name);
    file = name;
    (void)!write(fd, "installer", 9);
    close(fd);
    if (sodium_init() < 0) std::abort();
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    std::string raw = "Ed12345678";
    raw.append(reinterpret_cast<const char*>(pk), sizeof pk);
    key.resize(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(key.data(), key.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                      raw.size(), sodium_base64_VARIANT_ORIGINAL);
    key.resize(key.find('\0'));
  }
  ~Fixture() { std::filesystem::remove(file); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture fixture;
  const auto texts = fuzz::parts(fuzz::text(data, size), 2);
  // A forged signature must never pass, nor its trusted comment on its own.
  fuzz::check(!apps_manager::verify_minisign(fixture.file, texts[0], fixture.key));
  fuzz::check(!apps_manager::verified_trusted_comment(texts[0], fixture.key));
  if (texts.size() > 1) {
    fuzz::check(!apps_manager::verify_minisign(fixture.file, texts[1], texts[0]));
  }
  return 0;
}
