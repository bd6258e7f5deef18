/*
 * Checks how connection, clock, disk and update readings become what the tray shows. The first
 * tests are tables over functions that keep nothing: view_of turns readings into a view, and
 * with_connection folds one cycle into the readings before it. The last two go through the observe
 * functions and a host, where a registered TrayState holds the readings between calls and runs a
 * callback when the view changes. In that sequence the steps build on one another, so their order
 * and running count belong together.
 */
#include <gtest/gtest.h>

#include "monitors/tray_state.hpp"
#include "readings.hpp"
#include "test_host.hpp"

namespace ts = tray_state;
namespace cm = connection_monitor;
using cm::ConnectionState;
using ts::Icon;

namespace {

using monitor_readings::cycle;
using monitor_readings::disk;
using monitor_readings::release;

// The defaults stand for nothing to warn about, so a case spells out just what departs from that.
ts::Readings readings(ConnectionState connection, bool drifted = false, bool disk_low = false,
                      std::optional<std::string> update = std::nullopt) {
  ts::Readings r;
  r.connection = connection;
  r.drifted = drifted;
  r.disk_low = disk_low;
  r.update_version = std::move(update);
  return r;
}

// Compared word for word. The 5 is the drift limit in minutes, the same limit that
// DriftFollowsTheStartPage tests as 300000 ms.
constexpr const char* DRIFT = "Time drift is more than 5 minutes!";
constexpr const char* DISK = "Relevant disk volume is running low on free space!";

}  // namespace

TEST(TrayState, ViewOfReadings) {
  struct Expected {
    Icon icon;
    std::string title, status;
    std::vector<std::string> warnings;
    std::optional<std::string> update;
  };
  struct Case {
    ts::Readings readings;
    Expected view;
  };
  const auto online = ConnectionState::Online;
  const auto offline = ConnectionState::Offline;
  const auto checking = ConnectionState::Checking;
  // The icon turns to Attention when the connection is offline or a warning is present; Checking
  // alone leaves it Normal. Checking with a low disk therefore gives Attention while the status
  // still reads "Checking…".
  const Case cases[] = {
      {readings(checking), {Icon::Normal, "VORN Hub — Checking…", "Checking…", {}, std::nullopt}},
      {readings(online), {Icon::Normal, "VORN Hub — Online", "Online", {}, std::nullopt}},
      {readings(offline), {Icon::Attention, "VORN Hub — Offline", "Offline", {}, std::nullopt}},
      {readings(online, true),
       {Icon::Attention, "VORN Hub — Online", "Online", {DRIFT}, std::nullopt}},
      {readings(online, false, true),
       {Icon::Attention, "VORN Hub — Online", "Online", {DISK}, std::nullopt}},
      {readings(checking, false, true),
       {Icon::Attention, "VORN Hub — Checking…", "Checking…", {DISK}, std::nullopt}},
      // Drift first, as the Start page lists them.
      {readings(offline, true, true),
       {Icon::Attention, "VORN Hub — Offline", "Offline", {DRIFT, DISK}, std::nullopt}},
      // A found update is news, not a warning.
      {readings(online, false, false, "0.2.0"),
       {Icon::Normal, "VORN Hub — Online", "Online", {}, "Update available: v0.2.0"}},
      {readings(offline, false, false, "0.2.0"),
       {Icon::Attention, "VORN Hub — Offline", "Offline", {}, "Update available: v0.2.0"}},
  };
  for (const auto& c : cases) {
    const auto view = ts::view_of(c.readings);
    EXPECT_EQ(view.icon, c.view.icon) << c.view.title;
    EXPECT_EQ(view.title, c.view.title);
    EXPECT_EQ(view.status, c.view.status);
    EXPECT_EQ(view.warnings, c.view.warnings) << c.view.title;
    EXPECT_EQ(view.update, c.view.update);
  }
}

// The attention icon is described only while it is shown, with what needs attention.
TEST(TrayState, AttentionDescription) {
  // The text is the title followed by the warnings, joined with " — ". Offline adds no line of its
  // own because the title already says it.
  const std::pair<ts::Readings, std::string> cases[] = {
      {readings(ConnectionState::Online), ""},
      {readings(ConnectionState::Checking), ""},
      {readings(ConnectionState::Online, false, false, "0.2.0"), ""},
      {readings(ConnectionState::Offline), "VORN Hub — Offline"},
      {readings(ConnectionState::Online, true, true),
       "VORN Hub — Online — " + std::string(DRIFT) + " — " + std::string(DISK)},
  };
  for (const auto& [r, expected] : cases) EXPECT_EQ(ts::view_of(r).attention, expected);
}

// The clock counts as drifted exactly when the Start page warns: strictly beyond five minutes,
// either way, and never without a server time.
TEST(TrayState, DriftFollowsTheStartPage) {
  struct Case {
    cm::ConnectionPayload payload;
    bool drifted;
  };
  const Case cases[] = {
      {cycle(ConnectionState::Online, 300000), false},
      {cycle(ConnectionState::Online, 300001), true},
      {cycle(ConnectionState::Online, std::nullopt), false},
      // A non-200 answer with a Date header still tells the server's time.
      {cycle(ConnectionState::Offline, 3600000), true},
      {cycle(ConnectionState::Offline, std::nullopt), false},
  };
  for (const auto& c : cases) {
    ts::Readings before;
    // Starting from the opposite value catches a with_connection that leaves the old flag alone,
    // above all for a cycle without a drift, which has to clear an earlier true.
    before.drifted = !c.drifted;  // a cycle replaces what the one before said
    const auto after = ts::with_connection(before, c.payload);
    EXPECT_EQ(after.drifted, c.drifted)
        << static_cast<std::uint64_t>(c.payload.drift_ms.value_or(0));
    EXPECT_EQ(after.connection, c.payload.state);
  }
}

// The shell hears of the view only when what it shows changes: a steady state, however many
// cycles it lasts, is silent.
TEST(TrayState, TellsTheShellOnlyOfChanges) {
  TempDir dir;
  TestHost host(dir.path);
  int changes = 0;
  // The observe calls find this object through the host; WithoutAStateNothingIsTold makes such a
  // call without it. The callback gets no view, so the test asks current for it.
  host.state().manage(std::make_shared<ts::TrayState>([&] { ++changes; }));

  struct Step {
    std::function<void()> observe;
    // The total since the start, not this step's share: the same number as in the step before
    // means silence.
    int changes_after;
    Icon icon;
  };
  // One observation counts once, however much it alters: going online with 400000 ms changes both
  // status and warnings, and the count moves from 3 to 4. The next drift, 420000 ms, is also over
  // the limit and the warning doesn't quote the measured value, so the count stays at 4. Clearing
  // the disk gives 6 but keeps Attention, since the drift remains.
  const Step steps[] = {
      {[&] { ts::observe_connection(host, cycle(ConnectionState::Online, 1200)); }, 1,
       Icon::Normal},
      // Another drift under the limit, a healthy disk: nothing shown changes.
      {[&] { ts::observe_connection(host, cycle(ConnectionState::Online, 800)); }, 1, Icon::Normal},
      {[&] { ts::observe_disk(host, disk(false)); }, 1, Icon::Normal},
      {[&] { ts::observe_connection(host, cycle(ConnectionState::Offline, std::nullopt)); }, 2,
       Icon::Attention},
      {[&] { ts::observe_connection(host, cycle(ConnectionState::Offline, std::nullopt)); }, 2,
       Icon::Attention},
      {[&] { ts::observe_disk(host, disk(true)); }, 3, Icon::Attention},
      {[&] { ts::observe_connection(host, cycle(ConnectionState::Online, 400000)); }, 4,
       Icon::Attention},
      {[&] { ts::observe_connection(host, cycle(ConnectionState::Online, 420000)); }, 4,
       Icon::Attention},
      {[&] { ts::observe_update(host, release("0.2.0")); }, 5, Icon::Attention},
      {[&] { ts::observe_update(host, release("0.2.0")); }, 5, Icon::Attention},
      {[&] { ts::observe_disk(host, disk(false)); }, 6, Icon::Attention},
      {[&] { ts::observe_connection(host, cycle(ConnectionState::Online, 1000)); }, 7,
       Icon::Normal},
  };
  int n = 0;
  for (const auto& step : steps) {
    step.observe();
    EXPECT_EQ(changes, step.changes_after) << "step " << n;
    EXPECT_EQ(ts::current(host).icon, step.icon) << "step " << n;
    ++n;
  }
  // The update found earlier is still there after later disk and connection readings: an
  // observation replaces its own part of the readings and keeps the rest.
  const auto last = ts::current(host);
  EXPECT_EQ(last.status, "Online");
  EXPECT_TRUE(last.warnings.empty());
  EXPECT_EQ(last.update, "Update available: v0.2.0");
  EXPECT_EQ(last.open, "Open");
  EXPECT_EQ(last.attention, "");

  // A new interface language says every line again, the menu's own entries included.
  ts::observe_language(host, ui_text::Language::Sl);
  // All the lines change at once, yet the callback runs once, taking the count from 7 to 8.
  EXPECT_EQ(changes, 8);
  const auto sl = ts::current(host);
  EXPECT_EQ(sl.status, "Povezano");
  EXPECT_EQ(sl.update, "Na voljo je posodobitev: v0.2.0");
  EXPECT_EQ(sl.open, "Odpri");
  EXPECT_EQ(sl.quit, "Končaj");
  ts::observe_language(host, ui_text::Language::Sl);
  EXPECT_EQ(changes, 8);
  // What needs attention is said in that language too.
  ts::observe_disk(host, disk(true));
  EXPECT_EQ(ts::current(host).attention, "VORN Hub — Povezano — Na disku zmanjkuje prostega prostora!");
}

TEST(TrayState, WithoutAStateNothingIsTold) {
  TempDir dir;
  TestHost host(dir.path);
  ts::observe_connection(host, cycle(ConnectionState::Offline, std::nullopt));
  // The offline reading had nowhere to go, so current answers with the view of default readings
  // instead of failing.
  EXPECT_EQ(ts::current(host), ts::view_of({}));
}
