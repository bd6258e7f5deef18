// Files the tests lay out before the code under test reads them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace test_files {

// Writes `text` to `p`, making its folders first.
inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace test_files
