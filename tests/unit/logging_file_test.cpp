/*
 * Checks on real files that the log sink keeps its directory and files private, refuses symbolic
 * links and rotates by size. Each test lays out a starting state, opens the sink and then compares
 * modes and contents on disk. Where the sink creates files, the process-wide umask is set to 0
 * first, so that a mode that is too wide cannot be hidden by the mask, and put back afterwards.
 */
#include "app_log/logging_file.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "test_host.hpp"

namespace {

namespace fs = std::filesystem;

// lstat reports a link itself, not its target. A missing path gives 0, which fails a comparison
// with 0600 or 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The temporary stream closes at the end of its statement, so the text is on disk before chmod
// sets the exact mode, whatever the umask. The directory must exist already.
void write_file(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p) << text;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Whatever an earlier run or a looser umask left, the directory ends up 0700 and every file 0600,
// with what they held kept.
TEST(LoggingFile, DirectoryAndFilesEndUpPrivate) {
  struct Case {
    std::optional<mode_t> dir;  // nothing: missing
    std::optional<mode_t> file;
    std::optional<mode_t> older;  // "service.1.log"
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {0755, 0644, 0644},
      {0777, 0666, std::nullopt},
      {0700, 0600, 0600},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const auto old_mask = ::umask(0);
    const auto dir = tmp.path / "state" / "logs";
    if (c.dir) {
      fs::create_directories(dir);
      ASSERT_EQ(::chmod(dir.c_str(), *c.dir), 0);
    }
    if (c.file) write_file(dir / "service.log", "earlier\n", *c.file);
    if (c.older) write_file(dir / "service.1.log", "older\n", *c.older);
    auto sink = logging::PrivateFileSink::open(dir, "service.log", 1024, 3);
    ::umask(old_mask);
    ASSERT_TRUE(sink) << sink.error();
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "service.log"), 0600u);
    if (c.older) {
      EXPECT_EQ(mode_of(dir / "service.1.log"), 0600u);
    }
    // Nothing flushes before the file is read, so the line must have reached it by the time info
    // returns.
    spdlog::logger("t", *sink).info("now");
    EXPECT_EQ(read_file(dir / "service.log").starts_with(c.file ? "earlier\n" : ""), true);
    EXPECT_NE(read_file(dir / "service.log").find("now"), std::string::npos);
  }
}

// A link planted where the directory or the file belongs is refused, and what it points at is
// neither written nor changed.
TEST(LoggingFile, PlantedLinksAreNotFollowed) {
  TempDir tmp;
  const auto target_dir = tmp.path / "elsewhere";
  fs::create_directories(target_dir);
  ASSERT_EQ(::chmod(target_dir.c_str(), 0755), 0);
  const auto target_file = target_dir / "victim";
  // 0755 and 0644 are deliberately not private: had the sink tightened modes through a link, the
  // checks at the end would show it.
  write_file(target_file, "keep\n", 0644);

  const auto linked_dir = tmp.path / "a" / "logs";
  fs::create_directories(linked_dir.parent_path());
  fs::create_directory_symlink(target_dir, linked_dir);
  auto through_dir = logging::PrivateFileSink::open(linked_dir, "service.log", 1024, 3);
  ASSERT_FALSE(through_dir);
  EXPECT_EQ(through_dir.error(),
            linked_dir.string() + " is a symbolic link, which is not followed");

  const auto dir = tmp.path / "b" / "logs";
  fs::create_directories(dir);
  fs::create_symlink(target_file, dir / "service.log");
  auto through_file = logging::PrivateFileSink::open(dir, "service.log", 1024, 3);
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error(),
            (dir / "service.log").string() + " is a symbolic link, which is not followed");

  EXPECT_EQ(mode_of(target_dir), 0755u);
  EXPECT_EQ(mode_of(target_file), 0644u);
  EXPECT_EQ(read_file(target_file), "keep\n");
}

// Past the size limit the file moves to "service.1.log" and so on; the new file is private too,
// and the oldest beyond the count is dropped.
TEST(LoggingFile, RotatesIntoPrivateFiles) {
  TempDir tmp;
  const auto old_mask = ::umask(0);
  auto sink = logging::PrivateFileSink::open(tmp.path / "logs", "service.log", 100, 2);
  ASSERT_TRUE(sink) << sink.error();
  spdlog::logger logger("t", *sink);
  // Only the message is written, so each line is exactly 60 letters and a newline, 61 bytes.
  logger.set_pattern("%v");
  // Two lines would take 122 bytes, over the limit of 100, so each line after the first rotates.
  // Of a, b, c and d, the last stays in the current file, c and b fill the two older ones, and a
  // is dropped.
  for (int i = 0; i < 4; ++i) logger.info(std::string(60, static_cast<char>('a' + i)));
  ::umask(old_mask);
  const auto dir = tmp.path / "logs";
  EXPECT_EQ(read_file(dir / "service.log"), std::string(60, 'd') + "\n");
  EXPECT_EQ(read_file(dir / "service.1.log"), std::string(60, 'c') + "\n");
  EXPECT_EQ(read_file(dir / "service.2.log"), std::string(60, 'b') + "\n");
  EXPECT_FALSE(fs::exists(dir / "service.3.log"));
  for (const char* name : {"service.log", "service.1.log", "service.2.log"}) {
    EXPECT_EQ(mode_of(dir / name), 0600u) << name;
  }
}

}  // namespace
