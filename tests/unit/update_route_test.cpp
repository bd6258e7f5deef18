/*
 * Checks how the program tells whether its updates come through the system's package manager.
 * package_root takes the installation root from the program's path, source_enabled judges the text
 * of an apt source, and via_system_updates needs both to agree on disk.
 */
#include "monitors/update_route.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_files.hpp"
#include "test_host.hpp"

namespace ur = update_route;

TEST(UpdateRoute, PackagedProgramAndItsRoot) {
  struct Case {
    const char* program;
    std::optional<std::string> root;
  };
  // An empty root means installed directly under /, while no value means the program is not the
  // packaged one. The path must be absolute and its ending must match whole names, so vornhub2
  // fails.
  const Case cases[] = {
      {"/usr/libexec/vornhub/vornhub", ""},
      {"/tmp/unpacked/usr/libexec/vornhub/vornhub", "/tmp/unpacked"},
      {"/home/dev/vornhub/build/vornhub", std::nullopt},
      {"/usr/local/libexec/vornhub/vornhub", std::nullopt},
      {"/opt/x/usr/libexec/vornhub/vornhub", "/opt/x"},
      {"/usr/libexec/vornhub/vornhub2", std::nullopt},
      {"libexec/vornhub/vornhub", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ur::package_root(c.program), c.root) << c.program;
}

TEST(UpdateRoute, SourceThatAptReads) {
  struct Case {
    const char* text;
    bool enabled;
  };
  // A source counts as on unless Enabled says no, but it needs a Types field. Case, surrounding
  // spaces and a carriage return make no difference.
  const Case cases[] = {
      {"Types: deb\nURIs: https://packages.example/apt/\nSuites: stable\n", true},
      {"# comment\nTypes: deb\nEnabled: yes\n", true},
      {"Types: deb\nEnabled: no\n", false},
      {"types: deb\nenabled:  No \r\n", false},
      {"# Enabled: no\nTypes: deb\n", true},
      {"URIs: https://packages.example/apt/\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ur::source_enabled(c.text), c.enabled) << c.text;
}

TEST(UpdateRoute, PackagedProgramWithTheSourceUnderItsRoot) {
  TempDir dir;
  const std::string root = dir.path.string();
  const std::string program = root + "/usr/libexec/vornhub/vornhub";
  EXPECT_FALSE(ur::via_system_updates(program));
  const auto source = dir.path / "etc/apt/sources.list.d/vornhub.sources";
  test_files::write_file(source, "Types: deb\nURIs: https://packages.example/apt/\n");
  EXPECT_TRUE(ur::via_system_updates(program));
  // The source file is still in place; the path outside the package layout is enough for a no.
  EXPECT_FALSE(ur::via_system_updates(root + "/build/vornhub"));
  std::ofstream(source, std::ios::app) << "Enabled: no\n";
  EXPECT_FALSE(ur::via_system_updates(program));
}
