/*
 * Tests the start-with-login setting from three sides: keeping the login entry and its copy in the
 * settings table in step, writing the Linux desktop file, and choosing the executable path that
 * goes into it. The first tests pair a fake entry with a database state, because the entry is
 * asked first and the stored copy decides only when the entry fails. The file tests enable an
 * entry in a temporary home and read the result back from disk.
 */
#include "storage/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "desktop_exec_reader.hpp"

#include "platform/login_entry.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"
#include "storage_fakes.hpp"
#include "test_host.hpp"

namespace {

// A failed read and a missing row both come back as nullopt, so a comparison with "true" or
// "false" fails in either case.
std::optional<std::string> mirror(storage::DbState& state) {
  auto v = settings::settings_get(state, "app.auto_start");
  return v && v->has_value() ? std::optional<std::string>(**v) : std::nullopt;
}

// Members are destroyed in reverse order, so the state goes first and the folder holding its data
// last. open() returns void because ASSERT_TRUE requires it; a failure there ends open() alone,
// not the calling test.
struct Db {
  TempDir dir;
  MapSecretStore store;
  storage::DbState state;
  void open() { ASSERT_TRUE(db::db_open(state, store, "id", dir.path / "data", {10})); }
};

// Without a connection, reading still succeeds from the entry, while writing reports the database
// error after the entry has already changed. Once the entry fails too, reading returns the
// database error and writing stops at the entry's own.
TEST(StartWithLogin, DatabaseNeverOpened) {
  storage::DbState state;
  FakeLoginEntry entry;
  entry.enabled = true;
  auto got = autostart::get_start_with_login(entry, state);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);

  entry.enabled = false;
  auto set = autostart::set_start_with_login(entry, state, true);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "DB not opened");
  EXPECT_TRUE(entry.enabled);  // changed before the database was needed

  entry.failure = "no service";
  auto fallback = autostart::get_start_with_login(entry, state);
  ASSERT_FALSE(fallback);
  EXPECT_EQ(fallback.error(), "DB not opened");
  auto refused = autostart::set_start_with_login(entry, state, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no service");
}

TEST(StartWithLogin, MirrorFollowsTheEntryAndDecidesOnlyWhenItFails) {
  Db db;
  db.open();
  FakeLoginEntry entry;
  ASSERT_TRUE(autostart::set_start_with_login(entry, db.state, false));
  EXPECT_EQ(mirror(db.state), "false");
  ASSERT_TRUE(autostart::set_start_with_login(entry, db.state, true));
  EXPECT_EQ(mirror(db.state), "true");

  entry.enabled = false;  // removed by hand outside the program
  // The entry's false wins over the stored "true", and the read itself corrects the copy.
  auto got = autostart::get_start_with_login(entry, db.state);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_EQ(mirror(db.state), "false");

  entry.failure = "no service";
  struct Case {
    const char* stored;  // null: no row
    bool expect;
  };
  // Only the bare text true counts as enabled. The quoted JSON string, 1 and a missing row read as
  // off, without an error.
  for (const Case c :
       {Case{"true", true}, Case{"\"true\"", false}, Case{"1", false}, Case{nullptr, false}}) {
    ASSERT_TRUE(db::db_exec(db.state, "DELETE FROM settings"));
    if (c.stored) {
      ASSERT_TRUE(settings::settings_set(db.state, "app.auto_start", c.stored));
    }
    auto r = autostart::get_start_with_login(entry, db.state);
    ASSERT_TRUE(r) << (c.stored ? c.stored : "no row");
    EXPECT_EQ(*r, c.expect) << (c.stored ? c.stored : "no row");
  }
}

// Newlines are dropped, so a missing one at the end does not show. A file that cannot be opened
// gives an empty list, just like an empty file.
std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(XdgLoginEntry, WritesTheEightLineEntryAndRemovesIt) {
  TempDir home;
  auto entry = platform::xdg_login_entry(platform::autostart_dir(nullptr, home.path), "vornhub",
                                         "/opt/VORN Hub/vornhub");
  const auto file = home.path / ".config" / "autostart" / "vornhub.desktop";
  auto off = entry->is_enabled();
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  ASSERT_TRUE(entry->disable());  // nothing to remove is fine
  ASSERT_TRUE(entry->enable());
  ASSERT_TRUE(entry->enable());  // enabling again rewrites the same file
  // Compared exactly: the path is quoted because it holds a space, another space follows the
  // closing quote, and the comment joins the name to its suffix without one.
  const std::vector<std::string> want = {"[Desktop Entry]",
                                         "Type=Application",
                                         "Version=1.0",
                                         "Name=vornhub",
                                         "Comment=vornhubstartup script",
                                         "Exec=\"/opt/VORN Hub/vornhub\" ",
                                         "StartupNotify=false",
                                         "Terminal=false"};
  EXPECT_EQ(lines_of(file), want);
  auto on = entry->is_enabled();
  ASSERT_TRUE(on);
  EXPECT_TRUE(*on);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);  // no temporary files left beside it
  ASSERT_TRUE(entry->disable());
  EXPECT_FALSE(std::filesystem::exists(file));

  // A home where the directory cannot be made: enabling fails with a text.
  std::ofstream(home.path / "plain") << "x";
  // A regular file stands where the home directory would be, so .config cannot be created below
  // it.
  auto blocked = platform::xdg_login_entry(platform::autostart_dir(nullptr, home.path / "plain"),
                                           "vornhub", "/x");
  EXPECT_FALSE(blocked->enable());
}

TEST(XdgLoginEntry, LivesWhereTheSessionLooksForIt) {
  struct Case {
    const char* xdg_config_home;
    const char* want;
  };
  const Case cases[] = {
      {"/home/u/.local/config", "/home/u/.local/config/autostart"},
      {nullptr, "/home/u/.config/autostart"},
      {"", "/home/u/.config/autostart"},
      {"relative/config", "/home/u/.config/autostart"},  // only an absolute path counts
  };
  // An unset, empty or relative XDG_CONFIG_HOME falls back to .config in the home, so
  // relative/config gives /home/u/.config/autostart.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::autostart_dir(c.xdg_config_home, "/home/u"), c.want)
        << (c.xdg_config_home ? c.xdg_config_home : "(unset)");
  }
}

// desktop-file-validate's verdict and its output.
std::pair<int, std::string> validate(const std::filesystem::path& file) {
  // popen captures only standard output here, so 2>&1 brings the error stream along for the
  // failure message.
  const std::string cmd = "desktop-file-validate '" + file.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, "cannot run desktop-file-validate"};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // pclose returns a wait status, not the plain exit code. 0 still means success, but exit code
  // 127, from a shell that cannot find the command, arrives as 32512.
  return {pclose(p), out};
}

// Each path makes a round trip: escaped into Exec, read back by a separate reader, and expected as
// one argument equal to the original. Unquoted, a path with a space would split in two; unescaped,
// %u would be taken for a field code.
TEST(XdgLoginEntry, ExecReadsBackAsThePathOrEnablingWritesNothing) {
  struct Case {
    const char* what;
    std::string path;
  };
  const Case readable[] = {
      {"plain", "/usr/bin/vornhub"},
      {"space", "/opt/VORN Hub/vornhub"},
      {"brackets", "/home/u/Downloads/VORN Hub (1).AppImage"},
      {"percent", "/opt/100%/vornhub"},
      {"percent and space", "/opt/100% sure/%u"},
      {"quote, backslash, dollar, backtick", "/opt/a\"b\\c$d`e'f/vornhub"},
      {"non-ASCII", "/home/\xc5\xbeiga/vornhub"},
  };
  for (const auto& c : readable) {
    TempDir home;
    auto entry =
        platform::xdg_login_entry(platform::autostart_dir(nullptr, home.path), "vornhub", c.path);
    const auto file = home.path / ".config" / "autostart" / "vornhub.desktop";
    ASSERT_TRUE(entry->enable()) << c.what;
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 8u) << c.what;
    ASSERT_TRUE(lines[5].starts_with("Exec=")) << c.what;
    EXPECT_TRUE(lines[5].ends_with(" ")) << c.what;
    // substr(5) cuts off "Exec=". The trailing space stays in the value and must not yield a
    // second argument.
    auto args = desktop_exec_reader::read_exec_arguments(std::string_view(lines[5]).substr(5));
    ASSERT_TRUE(args) << c.what << ": " << lines[5];
    EXPECT_EQ(*args, std::vector<std::string>{c.path}) << c.what << ": " << lines[5];
    auto [rc, out] = validate(file);
    EXPECT_EQ(rc, 0) << c.what << ": " << out;
  }

  // A control character cannot stand in an entry: a newline would start a line of its own.
  const Case refused[] = {
      {"newline", "/tmp/x\nExec=/bin/evil"},    {"tab", "/opt/a\tb/vornhub"},
      {"carriage return", "/opt/a\rb/vornhub"}, {"escape", "/opt/a\x1b/vornhub"},
      {"not UTF-8", "/opt/\xff/vornhub"},
  };
  // Each path is refused twice: first with no file, where none may appear, then over a valid
  // entry, whose lines must stay the same.
  for (const auto& c : refused) {
    TempDir home;
    const auto file = home.path / ".config" / "autostart" / "vornhub.desktop";
    auto entry =
        platform::xdg_login_entry(platform::autostart_dir(nullptr, home.path), "vornhub", c.path);
    auto r = entry->enable();
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find("start with login"), std::string::npos) << r.error();
    EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
    // An entry already there stays as it was.
    ASSERT_TRUE(platform::xdg_login_entry(platform::autostart_dir(nullptr, home.path), "vornhub",
                                          "/usr/bin/vornhub")
                    ->enable());
    const auto before = lines_of(file);
    EXPECT_FALSE(entry->enable()) << c.what;
    EXPECT_EQ(lines_of(file), before) << c.what;
  }
}

// An AppImage's mount path lasts only while it runs, so the entry must name the AppImage file
// instead, but only if the running file lies inside APPDIR. Other programs can inherit both
// variables.
TEST(LoginExecPath, AppImageOnlyFromInsideItsMountAndNeverADeletedFile) {
  struct Case {
    const char* what;
    std::string running, appimage, appdir;
    std::optional<std::string> want;  // nullopt: an error
  };
  const Case cases[] = {
      {"plain executable", "/usr/bin/vornhub", "", "", "/usr/bin/vornhub"},
      {"inside the AppImage", "/tmp/.mount_abc/usr/bin/vornhub", "/home/u/VORN Hub.AppImage",
       "/tmp/.mount_abc", "/home/u/VORN Hub.AppImage"},
      {"APPDIR with a slash at the end", "/tmp/.mount_abc/usr/bin/vornhub", "/home/u/v.AppImage",
       "/tmp/.mount_abc/", "/home/u/v.AppImage"},
      {"APPIMAGE inherited by an installed program", "/usr/bin/vornhub", "/home/u/v.AppImage",
       "/tmp/.mount_abc", "/usr/bin/vornhub"},
      {"APPIMAGE without APPDIR", "/usr/bin/vornhub", "/home/u/v.AppImage", "", "/usr/bin/vornhub"},
      {"a sibling that shares the prefix", "/tmp/.mount_abcdef/vornhub", "/home/u/v.AppImage",
       "/tmp/.mount_abc", "/tmp/.mount_abcdef/vornhub"},
      {"replaced executable", "/usr/bin/vornhub (deleted)", "", "", std::nullopt},
      {"no executable", "", "", "", std::nullopt},
  };
  // Being inside the mount is a matter of whole path components: /tmp/.mount_abc is a text prefix
  // of /tmp/.mount_abcdef/vornhub, yet that file is outside it. Linux adds " (deleted)" to the
  // link of a running executable whose file is gone, and no login could start that path.
  for (const auto& c : cases) {
    auto r = autostart::login_exec_path(c.running, c.appimage, c.appdir);
    if (c.want) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(*r, *c.want) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what << ": " << *r;
      EXPECT_NE(r.error().find("start with login"), std::string::npos) << r.error();
    }
  }
}

}  // namespace
