#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include "apps_manager/file_names.hpp"
#include "apps_manager/installer.hpp"
#include "apps_manager/installer_download.hpp"
#include "apps_manager/installer_process.hpp"
#include "test_files.hpp"
#include "test_host.hpp"

namespace am = apps_manager;
namespace fs = std::filesystem;

namespace {

using test_files::write_file;

TEST(Installer, FileNames) {
  const std::pair<const char*, std::optional<std::string>> urls[] = {
      {"https://a.test/dl/VORNPOS-3.8.1.run?token=1#x", "VORNPOS-3.8.1.run"},
      {"https://a.test/dl/", std::nullopt},
      {"https://a.test", std::nullopt},
      {"https://a.test/my%20setup.run", "my%20setup.run"},
      {"https://a.test/a/../b.run", "b.run"},
      {"mailto:someone@a.test", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [url, name] : urls) EXPECT_EQ(am::file_name_from_url(url), name) << url;

  const std::pair<std::string, std::string> names[] = {
      {"setup.run", "setup.run"},
      {"a/b\\c?d<e>f:g*h|i\"j", "abcdefghij"},
      {"..", ""},
      {". .", ". ."},
      {"tab\there\x01\x1f", "tabhere"},
      {"c1\xc2\x85here\xc2\xa0nbsp", "c1here\xc2\xa0nbsp"},
      {"Čas.run", "Čas.run"},
      {std::string(300, 'x'), std::string(255, 'x')},
      {std::string(254, 'x') + "Č", std::string(254, 'x')},  // no half character
      // a lead byte without its continuation swallows nothing
      {std::string(".\xCB\x00"
                   "2",
                   4),
       ".\xCB"
       "2"},
      {"a\xE2/\x01"
       "b",
       "a\xE2"
       "b"},
      // stray continuation bytes are no reason to cut more than one character
      {".\xE1\xB1\xB1" + std::string(300, '\xB1'), ".\xE1\xB1\xB1" + std::string(251, '\xB1')},
      {"." + std::string(300, '\xB1'), "." + std::string(254, '\xB1')},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(am::sanitize_file_name(in), out) << in;
}

// Points TMPDIR at a fresh directory for one test.

TEST(Installer, PrivateDownloadFolder) {
  DownloadCache tmp;
  fs::create_directories(tmp.private_dir());
  fs::permissions(tmp.private_dir(), fs::perms::all);
  auto dir = am::private_download_dir(tmp.path());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, tmp.private_dir());
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);

  // A link planted where the folder should be is refused, not followed.
  fs::remove(tmp.private_dir());
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.private_dir());
  auto refused = am::private_download_dir(tmp.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The download folder " + tmp.private_dir().string() +
                                 " is not a private folder of this user.");
}

// Partial downloads left by a crash go with the next download; one still being written stays.
TEST(Installer, StalePartialDownloadsAreRemoved) {
  DownloadCache tmp;
  auto dir = am::private_download_dir(tmp.path());
  ASSERT_TRUE(dir) << dir.error();
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name :
       {".download-crash1", ".download-busy12", ".download-fresh1", "kept.run"}) {
    write_file(*dir / name, "partial");
    if (std::string_view(name) != ".download-fresh1") fs::last_write_time(*dir / name, old);
  }
  const int busy = open((*dir / ".download-busy12").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(busy, LOCK_EX), 0);
  // No server answers there; the clean-up happens before the request.
  auto failed = am::download_to_temp(tmp.path(), "http://127.0.0.1:1/setup.run", "setup.run");
  close(busy);
  ASSERT_FALSE(failed);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(*dir)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".download-busy12", ".download-fresh1", "kept.run"}));
}

bool has_zombie_child() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
        state == 'Z') {
      return true;
    }
  }
  return false;
}

TEST(Installer, LaunchWithoutShellAndReap) {
  TempDir dir;
  const auto marker = dir.path / "ran";
  const auto script = dir.path / "installer.run";
  write_file(script, "#!/bin/sh\necho \"$0 $#\" > '" + marker.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_TRUE(am::launch_installer(script));
  // The shell makes the file before it writes the line: wait for the line itself.
  const auto written = [&] {
    std::error_code ec;
    const auto size = fs::file_size(marker, ec);
    return !ec && size > 0;
  };
  for (int i = 0; i < 500 && !written(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(marker);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, script.string() + " 0");  // started as itself, no arguments
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(has_zombie_child());

  const auto package = dir.path / "setup.deb";
  write_file(package, "!<arch>\ndebian-binary\n");
  fs::permissions(package, fs::perms::owner_all);
  auto failed = am::launch_installer(package);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Exec format error (os error 8)");
}

// What the caller ignores or blocks is not the installer's business: `yes | head -1` in a
// shell-script installer must not print "Broken pipe".
TEST(Installer, StartsWithDefaultSignals) {
  TempDir dir;
  const auto out = dir.path / "signals";
  const auto script = dir.path / "installer.run";
  write_file(script, "#!/bin/sh\ngrep -E '^Sig(Ign|Blk):' /proc/self/status > '" + out.string() +
                         ".part'\nmv '" + out.string() + ".part' '" + out.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  const auto launched = am::launch_installer(script);
  std::signal(SIGPIPE, old_pipe);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_TRUE(launched) << launched.error();
  for (int i = 0; i < 1000 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(std::sscanf(text.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2) << text;
  EXPECT_EQ(blocked, 0u);
  // Signals 32 and 33 belong to the C library, which keeps them as it likes.
  EXPECT_EQ(ignored & ~0x180000000ull, 0u) << text;
}

// The reaper hands on how the installer ended: its exit code, or the signal that ended it.
TEST(Installer, ReaperReportsHowTheInstallerEnded) {
  TempDir dir;
  const std::pair<std::string, am::InstallerExit> cases[] = {
      {"exit 0", {0, std::nullopt}},
      {"exit 3", {3, std::nullopt}},
      {"kill -TERM $$", {std::nullopt, SIGTERM}},
  };
  for (const auto& [body, expected] : cases) {
    const auto script = dir.path / "installer.run";
    write_file(script, "#!/bin/sh\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    std::promise<std::pair<pid_t, am::InstallerExit>> ended;
    ASSERT_TRUE(am::launch_installer(script, [&](pid_t pid, const am::InstallerExit& exit) {
      ended.set_value({pid, exit});
    }));
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << body;
    const auto [pid, exit] = future.get();
    EXPECT_GT(pid, 0);
    EXPECT_EQ(exit, expected) << body;
  }
}

// What a signature's trusted comment says was signed must be the file downloaded, so that a
// signature for one release cannot vouch for another file.
TEST(Installer, SignatureMustNameTheDownloadedFile) {
  struct Case {
    const char* comment;
    const char* file;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"timestamp:1700000000\tfile:VORNPOS-3.8.1.run\thashed", "VORNPOS-3.8.1.run", nullptr},
      {"timestamp:1700000000\tfile:VORNPOS-3.6.0.run\thashed", "VORNPOS-3.8.1.run",
       "The installer of VORN POS is signed for VORNPOS-3.6.0.run, not VORNPOS-3.8.1.run"},
      {"timestamp:1700000000\tfile:VORNPOS-3.8.1.run", "vornpos-update",
       "The installer of VORN POS is signed for VORNPOS-3.8.1.run, not vornpos-update"},
      {"file:my setup.run", "my%20setup.run", nullptr},  // the URL's escape of the signed name
      {"file:a.run\tfile:b.run", "a.run",                // which of the two would count?
       "The installer of VORN POS is signed for another file, not a.run"},
      {"vornpos 3.8.1", "anything.run", nullptr},  // a comment that names no file
      {"", "anything.run", nullptr},
  };
  for (const auto& c : cases) {
    const auto checked = am::check_signed_name("VORN POS", c.comment, c.file);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.comment << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.comment;
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// The installer inherits no descriptor of ours beyond the standard three, whether or not it was
// opened close-on-exec.
TEST(Installer, InheritsOnlyTheStandardDescriptors) {
  TempDir dir;
  // No O_CLOEXEC, as a library might open it.
  const int leaked = ::open((dir.path / "ours").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(leaked, 3);
  const auto out = dir.path / "fds";
  const auto script = dir.path / "installer.run";
  // What a program the installer starts holds: the shell's own descriptors are close-on-exec,
  // anything it inherited is not; the listing's own is a /proc directory.
  write_file(script, "#!/bin/sh\nls -l /proc/self/fd > '" + out.string() + ".part'\nmv '" +
                         out.string() + ".part' '" + out.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  const auto launched = am::launch_installer(script);
  ::close(leaked);
  ASSERT_TRUE(launched) << launched.error();
  for (int i = 0; i < 1000 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(out));
  std::ifstream in(out);
  std::vector<std::string> others;
  for (std::string line; std::getline(in, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto name_start = line.rfind(' ', arrow - 1) + 1;
    const int fd = std::stoi(line.substr(name_start, arrow - name_start));
    const std::string target = line.substr(arrow + 4);
    if (fd > 2 && !target.starts_with("/proc/")) others.push_back(target);
  }
  EXPECT_EQ(others, std::vector<std::string>{});
}

}  // namespace
