// The age v1 file format with one scrypt recipient (passphrase encryption), on OpenSSL 3.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "storage/secure_bytes.hpp"

namespace age {

// The largest work factor a file may ask for: 2^20 costs 1 GiB of memory already.
inline constexpr int MAX_WORK_FACTOR = 20;

// scrypt with r = 8, p = 1 and N = 2^work_factor.
Status scrypt(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
              int work_factor, std::span<std::uint8_t> out);

Result<std::vector<std::uint8_t>> encrypt_with_passphrase(std::span<const std::uint8_t> plaintext,
                                                          std::span<const std::uint8_t> passphrase,
                                                          int work_factor);

// Pure over its inputs: no file system, no global state. Fails on anything but a well-formed
// file with exactly one scrypt recipient whose work factor is at most `max_work_factor`.
Result<storage::SecureBytes> decrypt_with_passphrase(std::span<const std::uint8_t> file,
                                                     std::span<const std::uint8_t> passphrase,
                                                     int max_work_factor = MAX_WORK_FACTOR);

}  // namespace age
