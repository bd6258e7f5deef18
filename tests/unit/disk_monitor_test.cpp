#include <gtest/gtest.h>

#include "monitors/disk_monitor.hpp"
#include "monitors/mountinfo.hpp"
#include "test_host.hpp"

namespace dm = disk_monitor;

namespace {

std::string mount_line(const std::string& point) {
  return "36 35 98:0 / " + point + " rw,noatime master:1 - ext4 /dev/root rw,errors=continue\n";
}

TEST(Mountinfo, ParsesMountPointsWithEscapes) {
  const std::string text = mount_line("/") + mount_line("/mnt/my\\040disk") + "garbage line\n" +
                           mount_line("/a\\134b\\011c") +
                           mount_line("/x\\777");  // not an octal byte: kept as written
  EXPECT_EQ(monitors::parse_mountinfo(text),
            (std::vector<std::string>{"/", "/mnt/my disk", "/a\\b\tc", "/x\\777"}));
}

TEST(Mountinfo, ChoosesLongestWholeComponentPrefix) {
  const std::string dir = "/home/ann/.local/share/app-id";
  struct Case {
    std::vector<std::string> mounts;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {{"/", "/home"}, 1},
      {{"/home", "/"}, 0},
      {{"/", "/home/an"}, 0},                       // not a prefix by components
      {{"/", "/home/ann/.local/share/app-id"}, 1},  // the directory itself
      {{"/", "/home", "/home"}, 1},                 // equal length: the first wins
      {{"/srv", "/home/bob"}, std::nullopt},
      {{}, std::nullopt},
      {{"/", "/home//ann"}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitors::choose_mount(c.mounts, dir), c.chosen)
        << ::testing::PrintToString(c.mounts);
  }
  // A longer spelling of the same place is the longer text.
  EXPECT_EQ(monitors::choose_mount({"/home", "/home/"}, dir), 1u);
}

TEST(Mountinfo, Utf8LossyReplacesEachBadSequence) {
  EXPECT_EQ(monitors::utf8_lossy("/m\xc3\xa9"), "/m\xc3\xa9");
  EXPECT_EQ(monitors::utf8_lossy("a\xff"
                                 "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(monitors::utf8_lossy("\xe2\x82"), "\xef\xbf\xbd");  // truncated: one replacement
  EXPECT_EQ(monitors::utf8_lossy("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(DiskPayload, LowBelowFourGibAndNothingOnFailure) {
  const std::string table = mount_line("/") + mount_line("/data");
  auto with_space = [&](std::optional<dm::Space> space) {
    return dm::disk_payload_for(table, "/data/app", [space](const std::string& point) {
      EXPECT_EQ(point, "/data");  // only the chosen mount is measured
      return space;
    });
  };
  const auto exact = with_space(dm::Space{4294967296ULL, 500000000000ULL});
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->is_low);
  const auto below = with_space(dm::Space{4294967295ULL, 500000000000ULL});
  ASSERT_TRUE(below);
  EXPECT_TRUE(below->is_low);
  auto j = dm::to_json(*below);
  EXPECT_GT(j["checkedAtMs"].get<std::uint64_t>(), 0u);
  j["checkedAtMs"] = 0;
  EXPECT_EQ(j.dump(),
            R"({"mountPoint":"/data","availableBytes":4294967295,"totalBytes":500000000000,)"
            R"("isLow":true,"checkedAtMs":0})");
  // Escapes decoded for measuring; invalid UTF-8 replaced in the payload's text.
  const auto odd =
      dm::disk_payload_for(mount_line("/d\\377"), "/d\xff/app", [](const std::string& p) {
        EXPECT_EQ(p, "/d\xff");
        return std::optional<dm::Space>(dm::Space{1, 2});
      });
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->mount_point, "/d\xef\xbf\xbd");
  EXPECT_FALSE(with_space(std::nullopt));  // a failed measurement is no payload, not zero
  EXPECT_FALSE(dm::disk_payload_for(mount_line("/data"), "/srv", [](const std::string&) {
    return std::optional<dm::Space>(dm::Space{1, 1});
  }));
}

TEST(DiskStatus, MeasuresOnceThenReturnsTheStoredPayload) {
  TempDir tmp;
  TestHost host(tmp.path);
  dm::DiskStore store(std::nullopt);
  const auto first = dm::get_disk_status(host, store);
  ASSERT_TRUE(first.is_object());  // some mount (at least /) holds any absolute path
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(dm::get_disk_status(host, store), first);
  EXPECT_TRUE(host.events.empty());  // the command neither logs nor emits
}

TEST(DiskCheck, NoDataDirectoryMeansNoEventAndNoStore) {
  TempDir tmp;
  TestHost host(tmp.path);
  host.resolve_error = "no home";
  auto store = host.state().manage(std::make_shared<dm::DiskStore>(std::nullopt));
  dm::check_and_emit_disk_space(host, "idle");
  EXPECT_TRUE(host.events.empty());
  EXPECT_FALSE(store->get());
  host.resolve_error.clear();
  dm::check_and_emit_disk_space(host, "idle");
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "disk-space");
  ASSERT_TRUE(host.drain_until([&] { return store->get().has_value(); }));
  EXPECT_EQ(dm::to_json(*store->get()), host.events[0].second);
}

// The volume that fills up is the one the data directory really lies on: behind a symlink, and
// before the directory exists, through its deepest existing ancestor.
TEST(DiskStatus, MeasuresTheVolumeTheDataDirectoryResolvesTo) {
  TempDir tmp;
  char other_template[] = "/dev/shm/vornhub-disk-XXXXXX";
  if (::mkdtemp(other_template) == nullptr) GTEST_SKIP() << "no /dev/shm here";
  const std::filesystem::path other = other_template;
  struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() { std::filesystem::remove_all(p); }
  } cleanup{other};
  const auto mount_of = [](const std::filesystem::path& p) {
    TestHost probe(p);
    dm::DiskStore store(std::nullopt);
    const auto j = dm::get_disk_status(probe, store);
    return j.is_object() ? j["mountPoint"].get<std::string>() : std::string();
  };
  std::filesystem::create_directory(tmp.path / "plain");
  const std::string here = mount_of(tmp.path / "plain");
  if (here == "/dev/shm") GTEST_SKIP() << "the temporary directory is on /dev/shm itself";

  // The data directory itself a symlink onto the other volume.
  std::filesystem::create_directory(tmp.path / "a");
  std::filesystem::create_directory(other / "data");
  std::filesystem::create_directory_symlink(other / "data", tmp.path / "a" / "data");
  // The directory above it a symlink, the data directory not made yet.
  std::filesystem::create_directory_symlink(other, tmp.path / "b");
  for (const char* root : {"a", "b"}) {
    EXPECT_EQ(mount_of(tmp.path / root), "/dev/shm") << root << " (not " << here << ")";
  }
}

}  // namespace
