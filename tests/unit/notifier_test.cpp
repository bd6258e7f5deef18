#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "monitors/notifier.hpp"
#include "readings.hpp"
#include "test_host.hpp"

namespace nt = notifier;
namespace cm = connection_monitor;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {

const nt::Clock::time_point T0{};

cm::ConnectionPayload reading(std::optional<cm::Millis> drift_ms,
                              cm::ConnectionState state = cm::ConnectionState::Online) {
  return monitor_readings::cycle(state, drift_ms);
}
using monitor_readings::disk;
using monitor_readings::release;

// Local times in the bodies are written in UTC for the duration of a test.
struct UtcScope {
  std::string old = std::getenv("TZ") ? std::getenv("TZ") : "";
  bool had = std::getenv("TZ") != nullptr;
  UtcScope() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcScope() {
    if (had)
      setenv("TZ", old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};

}  // namespace

// Every warning follows the same rule: one notification per entry, silence while it holds, and
// an entry counts again only after ten minutes of being clear.
TEST(Notifier, EntryStayClearAndRearm) {
  struct Step {
    minutes at;
    bool holds;
    bool notifies;
  };
  const Step steps[] = {
      {minutes(0), false, false},   // clear from the start
      {minutes(1), true, true},     // enter
      {minutes(2), true, false},    // stay
      {minutes(3), false, false},   // clear...
      {minutes(12), true, false},   // ...for 9 minutes, then enter: silent
      {minutes(13), false, false},  // clear...
      {minutes(23), true, true},    // ...for 10 minutes: notifies
      {minutes(24), true, false},
  };
  for (int topic = 0; topic < 2; ++topic) {
    nt::Decisions d;
    for (const auto& s : steps) {
      const auto now = T0 + s.at;
      bool notified = false;
      if (topic == 0)
        notified =
            !nt::on_connection(d, reading(s.holds ? 420000 : 1000), now, false, "Linux").empty();
      else
        notified = nt::on_disk(d, disk(s.holds), now, false).has_value();
      EXPECT_EQ(notified, s.notifies)
          << (topic == 0 ? "drift" : "disk") << " at minute " << s.at.count();
    }
  }
}

TEST(Notifier, FocusedWindowSilencesTheEntryItself) {
  nt::Decisions d;
  // Entered while the user looks at the window: no notification, and none later for the same
  // entry once the window loses the focus.
  EXPECT_FALSE(nt::on_disk(d, disk(true), T0, true));
  EXPECT_FALSE(nt::on_disk(d, disk(true), T0 + minutes(1), false));
  EXPECT_FALSE(nt::on_disk(d, disk(false), T0 + minutes(2), false));
  EXPECT_TRUE(nt::on_disk(d, disk(true), T0 + minutes(12), false));
}

TEST(Notifier, DriftLimitAndUnknownServerTime) {
  nt::Decisions d;
  EXPECT_TRUE(nt::on_connection(d, reading(300000), T0, false, "Linux").empty());
  // No server time: neither a warning nor clear, so it neither enters nor starts the re-arm wait.
  EXPECT_TRUE(nt::on_connection(d, reading(std::nullopt), T0, false, "Linux").empty());
  EXPECT_EQ(nt::on_connection(d, reading(300001), T0, false, "Linux").size(), 1u);
  EXPECT_TRUE(nt::on_connection(d, reading(std::nullopt, cm::ConnectionState::Offline),
                                T0 + seconds(5), false, "Linux")
                  .empty());
  EXPECT_TRUE(nt::on_connection(d, reading(400000), T0 + seconds(10), false, "Linux").empty());
}

TEST(Notifier, OfflineCountsOnlyAfterTwoMinutesInARow) {
  nt::Decisions d;
  auto offline = reading(std::nullopt, cm::ConnectionState::Offline);
  offline.failure = "Couldn't connect to server";
  auto at = [&](seconds s, const cm::ConnectionPayload& p) {
    return nt::on_connection(d, p, T0 + s, false, "Linux");
  };
  EXPECT_TRUE(at(seconds(0), offline).empty());  // the first failed probe
  EXPECT_TRUE(at(seconds(100), offline).empty());
  EXPECT_TRUE(at(seconds(110), reading(1000)).empty());  // back online: the count starts over
  EXPECT_TRUE(at(seconds(120), offline).empty());
  EXPECT_TRUE(at(seconds(230), offline).empty());
  const auto notes = at(seconds(240), offline);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].topic, nt::Topic::Offline);
  EXPECT_EQ(notes[0].summary, "No connection to the VORN servers");
  // The library's words stay out of what the user reads; the log keeps them.
  EXPECT_EQ(notes[0].body,
            "The last check got no answer. Check the internet connection of this computer.");
  EXPECT_EQ(notes[0].log_detail, "Couldn't connect to server");
  EXPECT_EQ(notes[0].action, "Open");
  EXPECT_TRUE(at(seconds(300), offline).empty());

  nt::Decisions other;
  auto unavailable = reading(std::nullopt, cm::ConnectionState::Offline);
  unavailable.http_status = 503;
  (void)nt::on_connection(other, unavailable, T0, false, "Linux");
  const auto later = nt::on_connection(other, unavailable, T0 + minutes(2), false, "Linux");
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].body, "The last check was answered with HTTP status 503.");
}

TEST(Notifier, UpdateOncePerVersion) {
  nt::Decisions d;
  auto info = release("0.2.0");
  const auto first = nt::on_update(d, info, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->summary, "Update available: v0.2.0");
  EXPECT_EQ(first->body, "You can update your VORN Hub.");
  EXPECT_FALSE(nt::on_update(d, info, false));
  info.version = "0.3.0";
  EXPECT_FALSE(nt::on_update(d, info, true));  // seen in the window: counts as told
  EXPECT_FALSE(nt::on_update(d, info, false));
  info.version = "0.4.0";
  EXPECT_TRUE(nt::on_update(d, info, false));
  // From the maker's apt repository the update comes with the system's, in every language.
  info.version = "0.5.0";
  info.via_system_updates = true;
  EXPECT_EQ(nt::on_update(d, info, false)->body, "It comes with the system's software updates.");
  info.version = "0.6.0";
  EXPECT_EQ(nt::on_update(d, info, false, nt::Language::Sl)->body,
            "Prejeli jo boste s posodobitvami programske opreme sistema.");
}

TEST(Notifier, Texts) {
  UtcScope utc;
  nt::Decisions d;
  const auto drift = nt::on_connection(d, reading(420000), T0, false, "Linux");
  ASSERT_EQ(drift.size(), 1u);
  EXPECT_EQ(drift[0].summary, "Time drift is more than 5 minutes!");
  EXPECT_EQ(drift[0].body,
            "VORN System time: 2025-12-15 12:07\n"
            "This Linux time: 2025-12-15 12:00\n"
            "It's important that time on this Linux is fixed to be correct.");
  const auto low = nt::on_disk(d, disk(true), T0, false);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->summary, "Relevant disk volume is running low on free space!");
  EXPECT_EQ(low->body, "Disk volume \"/srv/data\" is 99.40% full");
  auto empty = disk(false);
  empty.total_bytes = 0;
  empty.is_low = true;
  nt::Decisions fresh;
  EXPECT_EQ(nt::on_disk(fresh, empty, T0, false)->body, "Disk volume \"/srv/data\" is — full");

  EXPECT_EQ(nt::route_for(nt::Topic::Drift), "/start");
  EXPECT_EQ(nt::route_for(nt::Topic::Disk), "/start");
  EXPECT_EQ(nt::route_for(nt::Topic::Offline), "/start");
  EXPECT_EQ(nt::route_for(nt::Topic::Update), std::nullopt);
}

// The observers the monitors call: nothing without a registered notifier; with one, the window
// state the shell reported decides, and nothing leaves before the shell has found a service.
TEST(Notifier, ObserversFollowTheWindowStateAndTheService) {
  TempDir dir;
  TestHost host(dir.path);
  nt::observe_disk(host, disk(true));  // no notifier: nothing to do, nothing breaks

  std::vector<nt::Notification> sent;
  nt::Clock::time_point now = T0;
  host.state().manage(std::make_shared<nt::NotifierState>(
      [&](const nt::Notification& n) { sent.push_back(n); }, "linux", [&] { return now; }));
  // Found before the window first shows: the window is about to show it.
  nt::observe_update(host, release("0.1.5"));
  nt::set_window_state(host, {.shown = true, .focused = true});
  nt::set_window_state(host, {.shown = false, .focused = false});
  nt::observe_update(host, release("0.2.0"));
  EXPECT_TRUE(sent.empty());
  nt::set_service_available(host, true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].summary, "Update available: v0.2.0");
  nt::observe_update(host, release("0.2.0"));
  EXPECT_EQ(sent.size(), 1u);

  nt::set_window_state(host, {.shown = true, .focused = true});
  nt::observe_disk(host, disk(true));
  EXPECT_EQ(sent.size(), 1u);
  nt::observe_disk(host, disk(false));
  now += minutes(10);
  nt::set_window_state(host, {.shown = true, .focused = false});
  nt::observe_disk(host, disk(true));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].topic, nt::Topic::Disk);
}

TEST(Notifier, NoServiceNoNotifications) {
  TempDir dir;
  TestHost host(dir.path);
  int sent = 0;
  host.state().manage(std::make_shared<nt::NotifierState>([&](const nt::Notification&) { ++sent; },
                                                          "linux", [] { return T0; }));
  nt::set_window_state(host, {.shown = true, .focused = false});
  nt::observe_update(host, release("0.2.0"));
  nt::set_service_available(host, false);
  nt::observe_update(host, release("0.3.0"));
  nt::observe_disk(host, disk(true));
  EXPECT_EQ(sent, 0);
}

// The bus is asked once: when the interface is ready, or sooner for the first notification that
// has to wait for the answer. Decisions that send nothing ask nothing.
TEST(Notifier, TheServiceIsAskedOnceAtTheFirstNeed) {
  struct Case {
    const char* name;
    bool notify_first;  // a notification is due before the interface is ready
  };
  for (const Case& c : {Case{"interface ready first", false}, Case{"notification first", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TestHost host(dir.path);
    auto state = std::make_shared<nt::NotifierState>([](const nt::Notification&) {}, "linux",
                                                     [] { return T0; });
    int asked = 0;
    state->ask = [&] { ++asked; };
    host.state().manage(state);
    nt::set_window_state(host, {.shown = true, .focused = false});
    nt::observe_disk(host, disk(false));  // nothing to say: no question
    EXPECT_EQ(asked, 0);
    if (c.notify_first) {
      nt::observe_update(host, release("0.2.0"));
      EXPECT_EQ(asked, 1);
    }
    nt::ask_for_service(host);
    EXPECT_EQ(asked, 1);
    nt::observe_update(host, release("0.3.0"));
    nt::ask_for_service(host);
    EXPECT_EQ(asked, 1);
  }
}
