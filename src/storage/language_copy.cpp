/*
 * Takes a language code out of a JSON setting and keeps it in a small file of its own, readable
 * without the database.
 */
#include "storage/language_copy.hpp"

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/atomic_file.hpp"
#include "storage/private_dir.hpp"

namespace storage {
namespace {

// A language code is a few letters; anything longer is not ours.
constexpr std::size_t MAX_CODE = 16;

}  // namespace

std::optional<std::string> language_in_setting(std::string_view stored) {
  // Exceptions are off, so broken JSON gives a discarded value, which fails the string test.
  const auto value = nlohmann::json::parse(stored, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

Status write_language_copy(const std::filesystem::path& dir, std::string_view code) {
  if (auto made = make_private_dir(dir); !made) return made;
  std::vector<std::uint8_t> bytes(code.begin(), code.end());
  bytes.push_back('\n');
  return write_file_atomic(dir / LANGUAGE_FILE, bytes, 0600);
}

std::optional<std::string> read_language_copy(const std::filesystem::path& dir) {
  std::ifstream in(dir / LANGUAGE_FILE, std::ios::binary);
  if (!in) return std::nullopt;
  // Two spare bytes, for the newline and for spotting excess: 16 letters and a newline read as 17
  // bytes and pass, while 18 letters fill the buffer and are refused.
  std::string code(MAX_CODE + 2, '\0');
  in.read(code.data(), static_cast<std::streamsize>(code.size()));
  code.resize(static_cast<std::size_t>(in.gcount()));
  if (!code.empty() && code.back() == '\n') code.pop_back();
  if (code.empty() || code.size() > MAX_CODE) return std::nullopt;
  return code;
}

}  // namespace storage
