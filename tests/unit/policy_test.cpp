/*
 * Checks how policy files become settings: apply_policy_text turns one file's text into values and
 * warnings, read_policies gathers the managed and the recommended folder, and
 * config::settings_from merges both with the environment. A value that no source sets stays empty
 * until that last step, which is what lets a lower source fill it in. Faults in a file are
 * reported through a list of warnings and do not stop the loading. The last test covers what the
 * page is told about these values and which of them it may not change.
 */
#include "policy/policy.hpp"

#include <gtest/gtest.h>

#include <map>

#include "config/settings.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using policy::Values;

// Gives each test a folder of its own, named after the seed and the test. It is cleared before as
// well as after, because a run that was cut short may have left files under the same name, and
// read_policies would pick them up.
struct PolicyDir : ::testing::Test {
  fs::path dir =
      fs::temp_directory_path() /
      ("vornhub-policy-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override { fs::remove_all(dir); }
  void put(const std::string& rel, const std::string& text) {
    test_files::write_file(dir / rel, text);
  }
};

// A file's text and the complete list of warnings it must cause, in order. An empty list means the
// file is accepted silently.
struct TextCase {
  std::string text;
  std::vector<std::string> warnings;
};

TEST(Policy, EachBadKeyOrFileCostsOneWarningAndOnlyItself) {
  const std::vector<TextCase> cases = {
      {R"({"language":"sl","probeUrl":"https://probe.test"})", {}},
      {"{not json", {"Policy: f.json: not a JSON object, file ignored"}},
      {R"(["language"])", {"Policy: f.json: not a JSON object, file ignored"}},
      {R"({"colour":"red","language":"sl"})", {"Policy: f.json: unknown key \"colour\", ignored"}},
      {R"({"language":"de"})",
       {"Policy: f.json: key \"language\" must be \"en\", \"sl\" or \"sr\", ignored"}},
      {R"({"startWithLogin":"yes","updateNotice":false})",
       {"Policy: f.json: key \"startWithLogin\" must be true or false, ignored"}},
      {R"({"metricsDirectory":"relative/dir"})",
       {"Policy: f.json: key \"metricsDirectory\" must be an absolute path, ignored"}},
      {R"({"fetchPatterns":["https://a.test/*", 3]})",
       {"Policy: f.json: key \"fetchPatterns\" must be a list of non-empty strings, ignored"}},
      // Never through a policy: it is no key at all.
      {R"({"allowUnsignedInstallers":true})",
       {"Policy: f.json: unknown key \"allowUnsignedInstallers\", ignored"}},
  };
  for (const auto& c : cases) {
    // A new list for each text, so the comparison sees the warnings of this file alone.
    std::vector<std::string> warnings;
    const Values v = policy::apply_policy_text({}, "f.json", c.text, warnings);
    EXPECT_EQ(warnings, c.warnings) << c.text;
    // Where the text holds a valid language, it must arrive even if another key in the same file
    // was refused, as with "colour" above.
    if (c.text.find("\"sl\"") != std::string::npos) {
      EXPECT_EQ(v.language, "sl") << c.text;
    }
  }
  std::vector<std::string> warnings;
  const Values v = policy::apply_policy_text(
      {}, "f.json", R"({"startWithLogin":"yes","updateNotice":false,"linkHosts":["a.test"]})",
      warnings);
  // Empty, not false: the refused "yes" leaves the key unset, so a lower source can still decide
  // it.
  EXPECT_FALSE(v.start_with_login);
  // Compared with false on purpose, since EXPECT_FALSE would also pass if the key had never been
  // set.
  EXPECT_EQ(v.update_notice, false);
  EXPECT_EQ(v.link_hosts, std::vector<std::string>{"a.test"});
}

// The managed files apply as 10-a, 15-broken, 20-b, whatever order they were written in. The
// language goes from "sl" to "sr", while show_window_at_start stays as 10-a set it because 20-b
// does not mention it. The .txt file is not read, or the language would end as "en". The broken
// file costs one warning and the files after it still count.
TEST_F(PolicyDir, FilesInNameOrderLaterWinsKeyByKeyFoldersApart) {
  put("managed/20-b.json", R"({"language":"sr"})");
  put("managed/10-a.json", R"({"language":"sl","showWindowAtStart":false})");
  put("managed/30-c.txt", R"({"language":"en"})");
  put("managed/15-broken.json", "{");
  put("recommended/a.json", R"({"language":"en","probeUrl":"https://rec.test"})");
  const auto loaded = policy::read_policies(dir);
  EXPECT_EQ(loaded.policies.managed.language, "sr");
  EXPECT_EQ(loaded.policies.managed.show_window_at_start, false);
  // The recommended folder sets this key, but its values must not leak into the managed ones, as
  // only managed values lock a setting.
  EXPECT_FALSE(loaded.policies.managed.probe_url);
  EXPECT_EQ(loaded.policies.recommended.language, "en");
  EXPECT_EQ(loaded.policies.recommended.probe_url, "https://rec.test");
  // The size has to be certain before the first element is read.
  ASSERT_EQ(loaded.warnings.size(), 1u);
  EXPECT_EQ(loaded.warnings[0], "Policy: " + (dir / "managed/15-broken.json").string() +
                                    ": not a JSON object, file ignored");
}

TEST_F(PolicyDir, NoFoldersSetNothing) {
  // A missing folder is the normal case on a machine without policies, so it gives no warning
  // either.
  const auto loaded = policy::read_policies(dir / "absent");
  EXPECT_TRUE(loaded.warnings.empty());
  EXPECT_FALSE(loaded.policies.managed.language);
}

// A user's own variable cannot leave the organisation's managed folder.
TEST_F(PolicyDir, TheVariableNamesAnotherFolderOnlyWhereNoneIsManaged) {
  // Static so that the lambda can use it without a capture. The pointer from c_str() stays valid
  // because the string is not changed after this.
  static std::string named;
  named = (dir / "private").string();
  const auto lookup = [](const char* n) -> const char* {
    return std::string_view(n) == "VORNHUB_POLICY_DIR" ? named.c_str() : nullptr;
  };
  const auto system = dir / "etc";
  std::vector<std::string> warnings;
  // A recommended file in the system folder is not enough to make the variable lose; only the
  // managed one added further down does that.
  put("etc/recommended/10.json", "{}");
  EXPECT_EQ(policy::policy_dir(lookup, system, warnings), dir / "private");
  EXPECT_TRUE(warnings.empty());
  put("etc/managed/10.json", "{}");
  EXPECT_EQ(policy::policy_dir(lookup, system, warnings), system);
  EXPECT_EQ(warnings,
            std::vector<std::string>{"Policy: VORNHUB_POLICY_DIR ignored: " +
                                     (system / "managed").string() + " holds managed policies"});
  const auto unset = [](const char*) -> const char* { return nullptr; };
  EXPECT_EQ(policy::policy_dir(unset, system, warnings), system);
}

// Managed, then the environment, then recommended, then the compiled-in default.
TEST(Policy, SettingsAreDecidedInOrder) {
  // Static for the captureless lookup. The pointers it returns point into this map, so the map
  // must not change while settings are being read.
  static std::map<std::string, std::string> env;
  const auto lookup = [](const char* n) -> const char* {
    auto it = env.find(n);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  policy::Policies p;
  p.managed.probe_url = "https://managed.test";
  p.recommended.probe_url = "https://recommended.test";
  p.recommended.apps_origin = "https://rec-apps.test";
  p.recommended.update_endpoint = "https://rec-update.test/latest.json";
  p.managed.link_hosts = std::vector<std::string>{"managed.test"};
  p.managed.show_window_at_start = false;
  p.recommended.update_notice = false;
  env = {{"VORNHUB_PROBE_URL", "https://env.test"},
         {"VORNHUB_APPS_ORIGIN", "https://env-apps.test"},
         {"VORNHUB_LINK_HOSTS", "env.test"}};
  // Each key shows one step of the order: probe_url is set in all three sources and managed wins,
  // apps_origin is set in two and the environment beats recommended, and update_endpoint is only
  // recommended and so replaces the default.
  const auto s = config::settings_from(lookup, p);
  EXPECT_EQ(s.probe_url, "https://managed.test");
  EXPECT_EQ(s.apps_origin, "https://env-apps.test");
  EXPECT_EQ(s.update_endpoint, "https://rec-update.test/latest.json");
  EXPECT_EQ(s.link_hosts, std::vector<std::string>{"managed.test"});
  EXPECT_FALSE(s.show_window_at_start);
  EXPECT_FALSE(s.update_notice);
  // No source sets this key or the next one, so these are the built-in defaults.
  EXPECT_TRUE(s.notifications);
  EXPECT_TRUE(s.metrics_directory.empty());
  // The environment map is still filled here and only the policies are empty, so the checks below
  // use keys that the map does not set.
  const auto defaults = config::settings_from(lookup, {});
  EXPECT_EQ(defaults.update_endpoint, "https://apps.vornpos.com/VORNHub/.updates/latest.json");
  EXPECT_TRUE(defaults.show_window_at_start);
}

TEST(Policy, ManagedSettingsAreLockedForThePage) {
  policy::Policies p;
  p.recommended.language = "sr";
  // A recommended value is shown to the page as a starting value, but the user may still change
  // it.
  EXPECT_FALSE(policy::locked_setting_error(p, "ui.language"));
  EXPECT_EQ(policy::settings_for_page(p).dump(),
            R"({"ui.language":{"value":"sr","locked":false}})");
  p.managed.language = "sl";
  // Being set is what locks a key, not its value, so a managed false locks just as true would.
  p.managed.start_with_login = false;
  EXPECT_EQ(policy::locked_setting_error(p, "ui.language"),
            "ui.language is set by your organisation's policy");
  EXPECT_EQ(policy::locked_setting_error(p, "app.auto_start"),
            "app.auto_start is set by your organisation's policy");
  // A key that no policy covers is never locked, even while others are.
  EXPECT_FALSE(policy::locked_setting_error(p, "other.key"));
  // The managed "sl" replaces the recommended "sr" in the same entry. Since the texts are
  // compared, the order of the keys is fixed too.
  EXPECT_EQ(
      policy::settings_for_page(p).dump(),
      R"({"ui.language":{"value":"sl","locked":true},"app.auto_start":{"value":false,"locked":true}})");
}

}  // namespace
