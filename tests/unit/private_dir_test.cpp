/*
 * Checks that the data directory is left with mode 0700 whether it was absent, too open, already
 * private or reached through a symlink, and that a path ending at or running through a regular
 * file is refused. Each case gets its own temporary directory, and stat reads the resulting mode
 * back.
 */
#include "storage/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "storage/db.hpp"
#include "storage_fakes.hpp"
#include "test_host.hpp"

namespace {

// The umask belongs to the whole process, so the destructor must put it back or it would leak into
// later cases and tests.
struct UmaskScope {
  mode_t old;
  explicit UmaskScope(mode_t mask) : old(::umask(mask)) {}
  ~UmaskScope() { ::umask(old); }
};

// A failed stat gives 0, which can never pass for the expected 0700.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whatever the umask, and whatever mode an earlier run left, the data directory ends up 0700.
TEST(PrivateDir, OwnerOnlyWhateverTheUmaskOrTheModeFound) {
  struct Case {
    mode_t umask;
    std::optional<mode_t> existing;  // nothing: the directory (and its parent) is missing
    bool through_symlink = false;
  };
  const Case cases[] = {
      {002, std::nullopt}, {000, std::nullopt}, {077, std::nullopt}, {002, 0775},
      {022, 0755},         {002, 0777},         {002, 0700},         {002, 0775, true},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    UmaskScope mask(c.umask);
    auto dir = tmp.path / "share" / "com.example.app";
    auto real = dir;
    if (c.existing) {
      real = c.through_symlink ? tmp.path / "elsewhere" : dir;
      std::filesystem::create_directories(real);
      // The mode needs its own chmod because the umask trims what create_directories asks for:
      // under 002, 0777 would come out as 0775.
      ASSERT_EQ(::chmod(real.c_str(), *c.existing), 0);
      if (c.through_symlink) {
        // Just the parent is made here, since the link itself takes the last name.
        std::filesystem::create_directories(dir.parent_path());
        std::filesystem::create_directory_symlink(real, dir);
      }
    }
    const auto made = storage::make_private_dir(dir);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(mode_of(real), 0700u) << "umask " << std::oct << c.umask << " found "
                                    << (c.existing ? *c.existing : 0) << std::dec;
  }
}

TEST(PrivateDir, NotADirectoryIsAnError) {
  TempDir tmp;
  const auto file = tmp.path / "file";
  std::filesystem::create_directories(tmp.path);
  { std::ofstream(file) << "x"; }
  EXPECT_FALSE(storage::make_private_dir(file));
  EXPECT_FALSE(storage::make_private_dir(file / "below"));
}

// The database's own entry point makes the directory the same way.
TEST(PrivateDir, DbOpenUnderAGroupUmask) {
  TempDir tmp;
  UmaskScope mask(002);
  MapSecretStore store;
  storage::DbState state;
  const auto dir = tmp.path / "data";
  ASSERT_TRUE(db::db_open(state, store, "com.example.app", dir, {10}));
  EXPECT_EQ(mode_of(dir), 0700u);
}

}  // namespace
