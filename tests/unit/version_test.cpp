#include "apps_manager/version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace am = apps_manager;

namespace {

TEST(ReleaseOrder, WholeVersionsDecide) {
  struct Case {
    const char* latest;
    const char* installed;
    bool newer;
  };
  const Case cases[] = {
      // Joined as major and minor digits these read 40/310, 310/40, 37/37, 38/38, 123/123, 39/310.
      {"4.0.0", "3.10.0", true},
      {"3.10.0", "4.0.0", false},
      {"3.7.9", "3.7.2", true},
      {"3.7.2", "3.7.9", false},
      {"3.8.1", "3.8.0", true},  // the joined form read both as 38: now an update
      {"3.8.2", "3.8.1", true},
      {"3.8.1", "3.8.2", false},
      {"12.3.0", "1.23.0", true},
      {"1.23.0", "12.3.0", false},
      {"3.10.0", "3.9.0", true},
      {"3.9.0", "3.10.0", false},
      // Plain numbers and versions of any length; a missing component counts as 0.
      {"38", "37", true},
      {"37", "38", false},
      {"+5", "4", true},
      {"007", "7", false},
      {"2", "10", false},
      {"1.2", "1.1", true},
      {"3.10", "3.10.0", false},
      {"3.10.0.1", "3.10", true},
      {"12.05", "12.5", false},
      {"18446744073709551616", "18446744073709551615", true},  // no 64-bit limit
      // Semantic-versioning precedence: pre-releases, build metadata ignored.
      {"1.10.0", "1.9.0", true},
      {"1.0.0-beta", "1.0.0", false},
      {"1.0.0", "1.0.0-beta", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"1.0.0+build.2", "1.0.0+build.10", false},
      {"1.0.0+build.10", "1.0.0+build.2", false},
      {"1.0.0", "1.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(am::is_newer(c.latest, c.installed), c.newer) << c.latest << " vs " << c.installed;
  }
}

TEST(ReleaseOrder, VersionsThatCannotBeComparedAreNeverAnUpdate) {
  // Before, two texts of different shapes counted as an update whenever they differed.
  const std::pair<const char*, const char*> cases[] = {
      {"3.8.0", "beta"},
      {"beta", "3.8.0"},
      {"v3.8.1", "3.8.0"},
      {"3.8.1", ""},
      {"", ""},
      {"3.8..1", "3.8.0"},
      {"3.8.1-", "3.8.0"},
      {"3.8.1+", "3.8.0"},
      {"1.0.0-01", "1.0.0"},
      {"3.8.1 ", "3.8.0"},
      {"3.8.1\n", "3.8.0"},
  };
  for (const auto& [a, b] : cases) {
    EXPECT_EQ(am::compare_versions(a, b), std::nullopt) << a << " vs " << b;
    EXPECT_FALSE(am::is_newer(a, b)) << a << " vs " << b;
  }
  EXPECT_EQ(am::compare_versions("3.10.0", "3.10"), 0);
  EXPECT_EQ(am::compare_versions("3.9.0", "3.10"), -1);
}

}  // namespace
