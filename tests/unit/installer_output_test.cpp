/*
 * Follows the output of an installer from the file it is written to up to the text shown
 * afterwards. open_installer_output() creates the file and removes old ones of the same
 * application, and launch_installer() sends both streams of the process into its descriptor. Once
 * the process has ended, output_last_lines() reads the end of the file and keep_output_tail()
 * shortens it. The tests work on real files in a temporary directory, and the first one runs a
 * real shell script.
 */
#include "apps_manager/installer_output.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "apps_manager/installer_process.hpp"
#include "test_files.hpp"
#include "test_host.hpp"

namespace am = apps_manager;
namespace fs = std::filesystem;

namespace {

using test_files::write_file;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// lstat() reports on the path itself and does not follow a symbolic link. The mask removes the
// file type and leaves the permission bits, so the result compares directly with 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// What the installer prints, both streams, lands in its own private file, which keeps only the
// end once the installer is done; the card hears the last lines.
TEST(InstallerOutput, TheInstallersStreamsGoToAPrivateFile) {
  TempDir dir;
  const fs::path out_dir = dir.path / "cache" / "installer-output";
  auto output = am::open_installer_output(out_dir, "vornpos");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(mode_of(out_dir), 0700u);
  EXPECT_EQ(mode_of(output->path), 0600u);
  EXPECT_TRUE(output->path.filename().string().starts_with("vornpos-"));
  const auto script = dir.path / "installer.run";
  // Creating a directory in /proc fails even for root, so the error line is printed for any user.
  // The message of mkdir itself is discarded and a fixed text echoed instead, as its wording
  // depends on the system and language.
  write_file(script,
             "#!/bin/sh\necho unpacking\n"
             "mkdir /proc/x 2>/dev/null || echo \"mkdir: cannot create directory '/opt/vornpos': "
             "Permission denied\" >&2\nexit 1\n");
  fs::permissions(script, fs::perms::owner_all);
  std::promise<am::InstallerExit> ended;
  ASSERT_TRUE(am::launch_installer(
      script, [&](pid_t, const am::InstallerExit& exit) { ended.set_value(exit); }, output->fd));
  ::close(output->fd);
  auto future = ended.get_future();
  // The limit turns an exit that is never reported into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get().exit_code, 1);
  EXPECT_EQ(am::output_last_lines(output->path),
            "unpacking\nmkdir: cannot create directory '/opt/vornpos': Permission denied");
}

TEST(InstallerOutput, OnlyTheEndIsKept) {
  TempDir dir;
  const auto file = dir.path / "out.log";
  std::string text;
  // Makes 98890 bytes, with 10 bytes in each of the last lines. Moving the cut to a line start
  // therefore costs few of the 1000 bytes, and the lower bound of 750 leaves ample room.
  for (int i = 0; i < 10000; ++i) text += "line " + std::to_string(i) + "\n";
  write_file(file, text);
  ASSERT_TRUE(am::keep_output_tail(file, 1000));
  const std::string kept = read_all(file);
  EXPECT_LE(kept.size(), 1000u);
  EXPECT_GT(kept.size(), 750u);
  EXPECT_TRUE(kept.ends_with("line 9999\n"));
  EXPECT_TRUE(kept.starts_with("line ")) << "starts after a line break: " << kept.substr(0, 12);
  EXPECT_EQ(mode_of(file), 0600u);

  // One long line is cut where the limit falls; a short file is left as it is.
  write_file(file, std::string(3000, 'x'));
  ASSERT_TRUE(am::keep_output_tail(file, 1000));
  EXPECT_EQ(read_all(file), std::string(1000, 'x'));
  write_file(file, "short\n");
  ASSERT_TRUE(am::keep_output_tail(file, 1000));
  EXPECT_EQ(read_all(file), "short\n");
}

TEST(InstallerOutput, LastLines) {
  TempDir dir;
  const auto file = dir.path / "out.log";
  struct Case {
    std::string text;
    std::size_t lines, bytes;
    std::string expected;
  };
  // Line breaks at the end are not counted as lines and are trimmed, with a carriage return before
  // them. In the 12-byte row the cut leaves second and third, and the line at the cut goes,
  // leaving third. The row of y has no line break to cut at, so its last 10 bytes stay.
  const Case cases[] = {
      {"", 20, 4096, ""},
      {"a\nb\nc\n\n", 20, 4096, "a\nb\nc"},
      {"a\nb\nc\nd", 2, 4096, "c\nd"},
      {"a\nb\nc", 3, 4096, "a\nb\nc"},
      // Too long for the bytes shown: the partial first line goes, whole lines stay.
      {"first line\nsecond\nthird", 20, 12, "third"},
      {std::string(50, 'y'), 20, 10, std::string(10, 'y')},
      {"a\r\nb\r\n", 20, 4096, "a\r\nb"},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(am::output_last_lines(file, c.lines, c.bytes), c.expected) << c.text;
  }
  // A missing file reads as empty text, not as an error.
  EXPECT_EQ(am::output_last_lines(dir.path / "missing"), "");
}

// One file per install; an application's oldest files go once it has enough, others' stay.
TEST(InstallerOutput, OldFilesOfAnApplicationAreRemoved) {
  TempDir dir;
  const auto out_dir = dir.path / "installer-output";
  write_file(out_dir / "vornoffice-20200101T000000Z-aaaaaa.log", "office");
  // Seven old files, numbered 0 to 6, are more than an application may keep, so opening a new one
  // has to remove some.
  for (int i = 0; i < 7; ++i) {
    write_file(out_dir / ("vornpos-2020010" + std::to_string(i) + "T000000Z-aaaaaa.log"), "old");
  }
  auto output = am::open_installer_output(out_dir, "vornpos");
  ASSERT_TRUE(output) << output.error();
  ::close(output->fd);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out_dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified. Sorted by name, the vornoffice file comes first and the
  // vornpos files follow from oldest to newest.
  std::sort(names.begin(), names.end());
  // The limit counts the new file: numbers 3 to 6 and the new one make five, and the file of the
  // other application is the extra one.
  ASSERT_EQ(names.size(), am::INSTALLER_OUTPUTS_PER_APP + 1);
  EXPECT_EQ(names.front(), "vornoffice-20200101T000000Z-aaaaaa.log");
  // The newest old ones stay, with the new one.
  EXPECT_EQ(names[1], "vornpos-20200103T000000Z-aaaaaa.log");
  EXPECT_NE(std::find(names.begin(), names.end(), output->path.filename().string()), names.end());
}

}  // namespace
