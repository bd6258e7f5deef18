// Byte buffers for key material: wiped when they go away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace storage {

// Wipes memory the optimiser may not elide.
void wipe(void* data, std::size_t size);
inline void wipe(std::string& s) {
  wipe(s.data(), s.size());
}

struct Key32 {
  std::array<std::uint8_t, 32> bytes{};
  Key32() = default;
  Key32(const Key32&) = default;
  Key32& operator=(const Key32&) = default;
  ~Key32() { wipe(bytes.data(), bytes.size()); }
  std::span<const std::uint8_t, 32> span() const { return bytes; }
};

class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(std::vector<std::uint8_t> v) : v_(std::move(v)) {}
  SecureBytes(const std::uint8_t* p, std::size_t n) : v_(p, p + n) {}
  SecureBytes(const SecureBytes&) = default;
  SecureBytes(SecureBytes&&) noexcept = default;
  SecureBytes& operator=(SecureBytes&& o) noexcept {
    if (this != &o) {
      clear();
      v_ = std::move(o.v_);
    }
    return *this;
  }
  SecureBytes& operator=(const SecureBytes&) = delete;
  ~SecureBytes() { clear(); }

  void clear() {
    wipe(v_.data(), v_.size());
    v_.clear();
  }
  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  const std::uint8_t* data() const { return v_.data(); }
  std::uint8_t* data() { return v_.data(); }
  std::span<const std::uint8_t> span() const { return v_; }
  std::vector<std::uint8_t>& vec() { return v_; }

 private:
  std::vector<std::uint8_t> v_;
};

// Fills `out` from the operating system's cryptographic random source.
bool os_random(std::span<std::uint8_t> out);

// Lower-case hex of `bytes`, in a wiped string.
std::string to_hex(std::span<const std::uint8_t> bytes);

bool is_utf8(std::string_view text);

}  // namespace storage
