#include "storage/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "shell/login_entry.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"
#include "storage_fakes.hpp"
#include "test_host.hpp"

namespace {

std::optional<std::string> mirror(storage::DbState& state) {
  auto v = settings::settings_get(state, "app.auto_start");
  return v && v->has_value() ? std::optional<std::string>(**v) : std::nullopt;
}

struct Db {
  TempDir dir;
  MapSecretStore store;
  storage::DbState state;
  void open() { ASSERT_TRUE(db::db_open(state, store, "id", dir.path / "data", {10})); }
};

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
  auto got = autostart::get_start_with_login(entry, db.state);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_EQ(mirror(db.state), "false");

  entry.failure = "no service";
  struct Case {
    const char* stored;  // null: no row
    bool expect;
  };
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

std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(XdgLoginEntry, WritesTheEightLineEntryAndRemovesIt) {
  TempDir home;
  auto entry = shell::xdg_login_entry(home.path, "vornhub", "/opt/VORN Hub/vornhub");
  const auto file = home.path / ".config" / "autostart" / "vornhub.desktop";
  auto off = entry->is_enabled();
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  ASSERT_TRUE(entry->disable());  // nothing to remove is fine
  ASSERT_TRUE(entry->enable());
  ASSERT_TRUE(entry->enable());  // enabling again rewrites the same file
  const std::vector<std::string> want = {"[Desktop Entry]",
                                         "Type=Application",
                                         "Version=1.0",
                                         "Name=vornhub",
                                         "Comment=vornhubstartup script",
                                         "Exec=/opt/VORN Hub/vornhub ",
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
  auto blocked = shell::xdg_login_entry(home.path / "plain", "vornhub", "/x");
  EXPECT_FALSE(blocked->enable());
}

}  // namespace
