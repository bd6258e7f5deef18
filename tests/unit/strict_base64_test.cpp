#include "common/strict_base64.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// The reading keys and signatures had before, and which stored keys were written for.
std::optional<std::vector<unsigned char>> sodium_reading(const std::string& text) {
  if (text.empty()) return std::vector<unsigned char>{};
  std::vector<unsigned char> out(text.size());
  std::size_t size = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

TEST(StrictBase64, ReadsWhatLibsodiumReads) {
  const std::vector<std::string> cases = {"",       "RWQ=",     "RWQ",      "RWQ==",    "RWR=",
                                          "RW==",   "RWQx",     "RWQxMg==", "RW\r\nQ=", "RWQ=\n",
                                          "\nRWQ=", "RWQ=AAAA", "RW Q=",    "RWQ-",     "RWQ_",
                                          "====",   "A===",     "AA==\r\n", "AB==",     "AA=A",
                                          "+/+/",   "-_-_",     "RWQ=\r",   "\r\n"};
  for (const auto& text : cases) {
    EXPECT_EQ(strict_base64::decode(text), sodium_reading(text)) << '"' << text << '"';
  }
  // Short texts over an alphabet that mixes base64 with what it must refuse. libsodium skips a
  // NUL as it skips a line break (its list of characters to skip ends in one); here it is refused.
  std::mt19937 random(7);
  const std::string alphabet("AQgw/+=\r\n z-\0", 13);
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 9, ' ');
    for (auto& c : text) c = alphabet[random() % alphabet.size()];
    const auto expected = text.find('\0') == std::string::npos
                              ? sodium_reading(text)
                              : std::optional<std::vector<unsigned char>>{};
    ASSERT_EQ(strict_base64::decode(text), expected) << '"' << text << '"';
  }
}

}  // namespace
