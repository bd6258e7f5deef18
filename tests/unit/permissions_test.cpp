/*
 * Checks what the shell grants to the page and how the program reads its arguments and
 * environment. An operation's name is first split by parse_shell_op, and check_permission then
 * weighs the result against the window's label and the list from commands::shell_operations(). The
 * opener test works on real files and symbolic links in a temporary folder, because the answer
 * depends on where a path leads. The settings tests pass in their own lookup function, so the
 * values come from the test and not from the process's environment.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "commands.hpp"
#include "config/app_config.hpp"
#include "config/settings.hpp"
#include "shell/deep_link.hpp"
#include "test_host.hpp"

namespace {

// Both the label and the operation have to match: app.version is granted to "main" and refused to
// "other". A granted plugin does not grant all of its operations, as window.set_title passes and
// window.close does not.
TEST(Permissions, ShellOperationsOfTheMainWindow) {
  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "plugin:app|version", true},
      {"main", "plugin:window|set_title", true},
      {"main", "plugin:opener|open_path", true},
      {"main", "plugin:http|fetch", true},
      {"main", "plugin:deep-link|get_current", true},
      {"main", "plugin:http|fetch_send", true},  // granted, though this shell does not provide it
      {"main", "plugin:window|close", false},
      {"main", "plugin:window|hide", false},
      {"main", "plugin:deep-link|register", false},
      {"main", "plugin:single-instance|anything", false},
      {"main", "plugin:os|platform", false},
      {"other", "plugin:app|version", false},
  };
  for (const auto& c : cases) {
    auto op = shell::parse_shell_op(c.command);
    // Stops the test here on a failed parse, because the next line dereferences the result.
    ASSERT_TRUE(op) << c.command;
    EXPECT_EQ(bool(shell::check_permission(c.label, commands::shell_operations(), *op)), c.allowed)
        << c.label << " " << c.command;
  }
  // The operation is given in its two parts here, without the parser, to pin the exact refusal
  // text the caller gets.
  auto denied = shell::check_permission("main", commands::shell_operations(), {"window", "close"});
  EXPECT_EQ(denied.error(), "window.close not allowed on window \"main\"");
  // One way each to be malformed: no prefix, nothing after the prefix, no "|", an empty plugin
  // name and an empty operation name.
  for (const char* bad : {"greet", "plugin:", "plugin:app", "plugin:|version", "plugin:app|"}) {
    EXPECT_FALSE(shell::parse_shell_op(bad)) << bad;
  }
}

// The scope is a single file, the log. Other spellings of its path pass, while its folder, its
// neighbours and links to them do not.
TEST(Permissions, OpenerScope) {
  TempDir dir;
  const auto log = dir.path / "data" / "vornhub.log";
  std::filesystem::create_directories(log.parent_path());
  std::ofstream(log) << "";
  std::ofstream(dir.path / "data" / "other.txt") << "";
  // This link lies beside the log and also ends in ".log", so neither the folder nor the ending
  // may be enough to let a path through.
  std::filesystem::create_symlink(dir.path / "data" / "other.txt", dir.path / "data" / "link.log");
  std::filesystem::create_directories(dir.path / "data" / "sub");
  // Needed for the path below that goes back up through a link. If the link were followed first,
  // that path would become data/other.txt/../../data/vornhub.log, which shortens to the log itself
  // and would be allowed.
  std::filesystem::create_symlink(dir.path / "data" / "other.txt",
                                  dir.path / "data" / "sub" / "link.log");
  struct Case {
    std::filesystem::path path;
    bool allowed;
  };
  const Case cases[] = {
      {log, true},
      {dir.path / "data" / "." / "vornhub.log", true},
      {dir.path / "data" / "sub" / ".." / "vornhub.log", true},
      {dir.path / "data" / "other.txt", false},
      {dir.path / "data" / "link.log", false},
      // The opener removes ".." before it follows a link, so the check must too: this names
      // data/data/vornhub.log for the opener, not the log.
      {dir.path / "data" / "sub" / "link.log" / ".." / ".." / "data" / "vornhub.log", false},
      {dir.path / "data", false},
      {"vornhub.log", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::path_in_scope(c.path, log), c.allowed) << c.path;
  }
}

TEST(DeepLink, OnlyTheProgramsSchemes) {
  // The scheme has to open the argument and be matched whole, up to its colon: "vornhubapps" is a
  // different scheme, and the "vornhubapp:" inside the /tmp path does not count. Case is ignored
  // in the match, but the link comes back as it was written.
  const std::vector<std::string> args = {"--automation",        "vornhubapp://open/apps",
                                         "https://example.com", "VORNPOS-VORNHUB:token=1",
                                         "vornhubapps://nope",  "/tmp/vornhubapp:x"};
  const auto links = shell::deep_links_in_args(args, config::DEEP_LINK_SCHEMES);
  EXPECT_EQ(links, (std::vector<std::string>{"vornhubapp://open/apps", "VORNPOS-VORNHUB:token=1"}));
}

TEST(Settings, EnvironmentOverridesDefaults) {
  // A lookup that finds nothing yields the plain defaults, which the checks further down compare
  // against.
  const auto defaults =
      config::settings_from_env([](const char*) -> const char* { return nullptr; });
  EXPECT_EQ(defaults.fetch_patterns.size(), 2u);
  EXPECT_TRUE(defaults.update_endpoint.ends_with("/VORNHub/.updates/latest.json"));
  EXPECT_EQ(defaults.update_pubkey.size(), 152u);

  const auto custom = config::settings_from_env([](const char* name) -> const char* {
    const std::string n = name;
    // One variable carries the whole list: it is split at the comma, and the space after the comma
    // does not become part of the second pattern.
    if (n == "VORNHUB_FETCH_PATTERNS") return "https://127.0.0.1:1/*, https://localhost:2/*";
    if (n == "VORNHUB_APPS_ORIGIN") return "https://127.0.0.1:3";
    if (n == "VORNHUB_PROBE_URL") return "";  // empty counts as unset
    if (n == "VORNHUB_WEB_SANDBOX") return "1";
    return nullptr;
  });
  EXPECT_EQ(custom.fetch_patterns,
            (std::vector<std::string>{"https://127.0.0.1:1/*", "https://localhost:2/*"}));
  EXPECT_EQ(custom.apps_origin, "https://127.0.0.1:3");
  EXPECT_EQ(custom.probe_url, defaults.probe_url);
  EXPECT_FALSE(defaults.web_process_sandbox);
  EXPECT_TRUE(custom.web_process_sandbox);
}

TEST(Settings, PageEndAfterHiddenInSecondsWithBadValuesKeepingTheDefault) {
  using std::chrono::milliseconds;
  // Static because the lambda below captures nothing and can still read a variable with static
  // storage.
  static const char* value = nullptr;
  // Fractions count, so "0.5" gives 500 ms, and "0" is a valid value of its own. A negative
  // number, a number with a unit and an empty text each keep the default of 180000 ms.
  const std::vector<std::pair<const char*, milliseconds>> cases = {
      {nullptr, milliseconds(180000)}, {"2", milliseconds(2000)},    {"0.5", milliseconds(500)},
      {"0", milliseconds(0)},          {"-1", milliseconds(180000)}, {"3s", milliseconds(180000)},
      {"", milliseconds(180000)},
  };
  for (const auto& [text, expected] : cases) {
    value = text;
    const auto s = config::settings_from_env([](const char* name) -> const char* {
      return std::string_view(name) == "VORNHUB_PAGE_END_AFTER_HIDDEN" ? value : nullptr;
    });
    EXPECT_EQ(s.page_end_after_hidden, expected) << (text ? text : "unset");
  }
}

}  // namespace
