/*
 * Checks the environment variables set when a machine has no GPU render node, and how they are
 * kept from child processes. Ordinary temporary directories stand in for the device directory. The
 * tests change the real process environment, so they must restore or unset what they touch, or
 * later tests would see it.
 */
#include "render_switches.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "test_host.hpp"

namespace {

// Puts the switches' variables back as they were when the test ends.
struct SwitchesScope {
  // nullopt records a variable that was not set, which must be unset again and not restored as
  // empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  SwitchesScope() {
    for (const auto& s : render_switches::NO_GPU_SWITCHES) {
      const char* v = std::getenv(s.name);
      // The value is copied into a string before the variable is unset, because getenv's pointer
      // need not survive that.
      saved.emplace_back(s.name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(s.name);
    }
  }
  ~SwitchesScope() {
    for (const auto& [name, value] : saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
};

}  // namespace

TEST(RenderSwitches, SetOnlyWithoutARenderNodeAndNeverOverTheUsersOwn) {
  SwitchesScope scope;
  TempDir gpu;
  // A card node is present in both directories, so renderD128 alone makes the difference.
  std::ofstream(gpu.path / "card0") << "";
  std::ofstream(gpu.path / "renderD128") << "";
  EXPECT_TRUE(render_switches::has_render_node(gpu.path));
  EXPECT_TRUE(render_switches::apply_without_gpu(gpu.path).empty());
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);

  TempDir no_gpu;
  std::ofstream(no_gpu.path / "card0") << "";
  EXPECT_FALSE(render_switches::has_render_node(no_gpu.path));
  EXPECT_FALSE(render_switches::has_render_node(no_gpu.path / "missing"));
  ::setenv("GDK_GL", "gles", 1);
  const auto set = render_switches::apply_without_gpu(no_gpu.path);
  // GDK_GL is not in the list because it already had a value, and that value must survive.
  EXPECT_EQ(set, (std::vector<std::string>{"WEBKIT_DISABLE_DMABUF_RENDERER",
                                           "WEBKIT_WEB_RENDER_DEVICE_FILE"}));
  EXPECT_STREQ(std::getenv("GDK_GL"), "gles");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_STREQ(std::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), "/nonexistent");
}

TEST(RenderSwitches, ChildEnvironmentDropsOnlyTheNamesWeSet) {
  // Writable arrays, because the environment block is an array of char* ended by a null pointer,
  // like environ.
  char a[] = "GDK_GL=gles";
  char b[] = "WEBKIT_DISABLE_DMABUF_RENDERER=1";
  char c[] = "PATH=/usr/bin";
  char d[] = "WEBKIT_DISABLE_DMABUF_RENDERER_X=1";
  char e[] = "NOVALUE";
  char* env[] = {a, b, c, d, e, nullptr};
  // The name must match up to the equals sign: the entry ending in _X shares the whole prefix yet
  // stays, and so does one with no equals sign.
  EXPECT_EQ(render_switches::without_names(env, {"WEBKIT_DISABLE_DMABUF_RENDERER"}),
            (std::vector<std::string>{"GDK_GL=gles", "PATH=/usr/bin",
                                      "WEBKIT_DISABLE_DMABUF_RENDERER_X=1", "NOVALUE"}));
  EXPECT_EQ(render_switches::without_names(env, {}).size(), 5u);
}

// A variable the program sets for itself stays with it; the user's own value of it goes on.
TEST(RenderSwitches, OwnChoicesAreKeptFromChildren) {
  const auto has = [](const std::vector<std::string>& env, const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  ::unsetenv("VORNHUB_TEST_OWN_SWITCH");
  render_switches::set_for_this_process("VORNHUB_TEST_OWN_SWITCH", "1");
  EXPECT_STREQ(std::getenv("VORNHUB_TEST_OWN_SWITCH"), "1");
  // The variable is still set in this process; it is just left out of the list built for children.
  EXPECT_FALSE(has(render_switches::child_environment(environ), "VORNHUB_TEST_OWN_SWITCH=1"));
  ::unsetenv("VORNHUB_TEST_OWN_SWITCH");

  ::setenv("VORNHUB_TEST_USER_SWITCH", "mine", 1);
  // The variable already has a value, so this call neither overwrites it nor marks it to be
  // withheld from children.
  render_switches::set_for_this_process("VORNHUB_TEST_USER_SWITCH", "1");
  EXPECT_STREQ(std::getenv("VORNHUB_TEST_USER_SWITCH"), "mine");
  EXPECT_TRUE(has(render_switches::child_environment(environ), "VORNHUB_TEST_USER_SWITCH=mine"));
  ::unsetenv("VORNHUB_TEST_USER_SWITCH");
}
