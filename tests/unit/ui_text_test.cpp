/*
 * Checks the interface texts in three languages and the way the chosen language is kept and used.
 * The ui_text functions take the language as an argument, so their tests need no host. The choice
 * itself lives in the host and in a small file under its data directory: remember_language sets
 * both, and load_language brings the file's value into a new host on the same root. Notifications
 * take the language as a parameter too, with English as the default.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "monitors/notifier.hpp"
#include "storage/language_copy.hpp"
#include "test_host.hpp"
#include "texts/ui_language.hpp"
#include "texts/ui_text.hpp"

using ui_text::Language;

namespace {

// The plural forms the page's rules pick, checked through the one message with a count.
TEST(UiText, PluralFormsFollowEachLanguage) {
  struct Case {
    Language language;
    long count;
    const char* text;
  };
  // Slovenian goes by the last two digits: 102 takes the form of 2, while 21 takes the form of 5
  // and not that of 1.
  const Case cases[] = {
      {Language::En, 1, "Time drift is more than 1 minute!"},
      {Language::En, 2, "Time drift is more than 2 minutes!"},
      {Language::En, 21, "Time drift is more than 21 minutes!"},
      {Language::Sl, 1, "Ura odstopa za več kot 1 minuto!"},
      {Language::Sl, 2, "Ura odstopa za več kot 2 minuti!"},
      {Language::Sl, 3, "Ura odstopa za več kot 3 minute!"},
      {Language::Sl, 5, "Ura odstopa za več kot 5 minut!"},
      {Language::Sl, 21, "Ura odstopa za več kot 21 minut!"},
      {Language::Sl, 102, "Ura odstopa za več kot 102 minuti!"},
      {Language::Sr, 21, "Sat odstupa za više od 21 minuta!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui_text::plural(c.language, "start.driftWarning", c.count), c.text) << c.count;
  }
  // Serbian looks at the last digit, except that endings from 11 to 14 take the third form. So 21
  // gives form 0 like 1, but 11 and 111 give form 2.
  const std::pair<long, std::size_t> serbian[] = {{1, 0},  {2, 1},  {3, 1},  {5, 2},  {11, 2},
                                                  {12, 2}, {21, 0}, {22, 1}, {111, 2}};
  for (const auto& [n, form] : serbian) EXPECT_EQ(ui_text::plural_form(Language::Sr, n), form) << n;
}

// Every text the core shows, in each language: present, filled, and not the English words.
TEST(UiText, CoreKeysAreTranslatedAndFilled) {
  const char* keys[] = {"notify.offline",  "notify.httpStatus", "notify.noAnswer",
                        "notify.update",   "notify.updateHint", "start.diskWarning",
                        "start.diskUsage", "start.serverTime",  "start.localTime",
                        "start.driftFix",  "tray.open",         "tray.pageStopped"};
  for (const char* key : keys) {
    const std::string en = ui_text::text(Language::En, key);
    // An unknown key comes back as itself, as the last check of this test shows, so a text equal
    // to its key means the entry is missing.
    EXPECT_NE(en, key);
    for (Language l : {Language::Sl, Language::Sr}) {
      EXPECT_NE(ui_text::text(l, key), en) << key;
    }
  }
  EXPECT_EQ(ui_text::text(Language::Sl, "notify.update", {{"version", "0.2.0"}}),
            "Na voljo je posodobitev: v0.2.0");
  EXPECT_EQ(ui_text::text(Language::Sl, "no.such.key"), "no.such.key");
}

TEST(UiText, NumbersAndTimesAsEachLanguageWritesThem) {
  EXPECT_EQ(ui_text::percent(Language::En, 99.4), "99.40%");
  // The space before the percent sign is a no-break space; an ordinary one would fail the
  // comparison.
  EXPECT_EQ(ui_text::percent(Language::Sl, 99.4), "99,40\u00a0%");
  EXPECT_EQ(ui_text::percent(Language::Sr, 99.4), "99,40%");
  // local_minute writes local time, so the zone is fixed to make the expected hour hold on any
  // machine. tzset makes the C library take up the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::time_t t = 1741547100;  // 2025-03-09 19:05 UTC
  EXPECT_EQ(ui_text::local_minute(Language::En, t), "2025-03-09 19:05");
  EXPECT_EQ(ui_text::local_minute(Language::Sl, t), "9. 3. 2025, 19:05");
  EXPECT_EQ(ui_text::local_minute(Language::Sr, t), "9. 3. 2025. 19:05");
  unsetenv("TZ");
  tzset();
}

// The copy outside the database: written with the setting, read at start, English otherwise.
TEST(UiLanguage, CopyKeepsTheChoiceForTheNextStart) {
  TempDir root;
  {
    // The scope ends this host before the file is read, so the next one can know the choice only
    // from disk.
    TestHost host(root.path);
    ui_language::load_language(host);
    EXPECT_EQ(ui_language::current_language(host), Language::En);
    // The setting arrives as JSON, hence the inner quotes; the file gets the bare code and a
    // newline.
    ui_language::remember_language(host, "\"sl\"");
    EXPECT_EQ(ui_language::current_language(host), Language::Sl);
  }
  std::ifstream copy(root.path / "data" / storage::LANGUAGE_FILE);
  std::string text((std::istreambuf_iterator<char>(copy)), {});
  EXPECT_EQ(text, "sl\n");

  TestHost next(root.path);
  ui_language::load_language(next);
  EXPECT_EQ(ui_language::current_language(next), Language::Sl);
  // A value the page would not show as a language falls back to English, here as there.
  for (const char* stored : {"\"de\"", "not json", "\"sr\""}) {
    // The valid value comes last to show that falling back to English twice does not stop a later
    // choice from being taken.
    ui_language::remember_language(next, stored);
    EXPECT_EQ(ui_text::code_of(ui_language::current_language(next)),
              std::string(stored) == "\"sr\"" ? "sr" : "en")
        << stored;
  }
  // Written past remember_language, as damage from outside would be: loading has to cope with any
  // content, not just what the program wrote.
  std::ofstream(root.path / "data" / storage::LANGUAGE_FILE) << "klingon-of-the-far-reaches\n";
  TestHost broken(root.path);
  ui_language::load_language(broken);
  EXPECT_EQ(ui_language::current_language(broken), Language::En);
}

// A notification decided while Slovenian is chosen is Slovenian; the log keeps English.
TEST(UiLanguage, NotificationsSpeakTheChosenLanguage) {
  notifier::Decisions d;
  // 497 of 500 GB are used, which is 99.4 percent and appears as 99,40 or 99.40 by language.
  const disk_monitor::DiskPayload low{.mount_point = "/srv/data",
                                      .available_bytes = 3000000000ULL,
                                      .total_bytes = 500000000000ULL,
                                      .is_low = true,
                                      .checked_at_ms = 0};
  auto n = notifier::on_disk(d, low, notifier::Clock::time_point{}, false, Language::Sl);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->summary, "Na disku zmanjkuje prostega prostora!");
  EXPECT_EQ(n->action, "Odpri");
  EXPECT_EQ(n->body, "Disk »/srv/data« je 99,40\u00a0% zaseden");
  // The English wording travels separately only when the summary is in another language; for an
  // English notification this field stays empty.
  EXPECT_EQ(n->log_summary, "Relevant disk volume is running low on free space!");

  // A new object keeps the English call independent of whatever the first call recorded in d.
  notifier::Decisions fresh;
  auto en = notifier::on_disk(fresh, low, notifier::Clock::time_point{}, false);
  ASSERT_TRUE(en.has_value());
  EXPECT_EQ(en->body, "Disk volume \"/srv/data\" is 99.40% full");
  EXPECT_TRUE(en->log_summary.empty());
}

}  // namespace
