/*
 * Checks the install state of an application from its rules up to its use by threads, then the
 * re-detection of cards. next_install_state() takes a state and an event and returns whether the
 * event was accepted and the state that follows. InstallStates keeps such a state per application
 * id, and its apply() must decide one event after the other, so that two starts cannot both see an
 * idle application. The accepted path is idle, downloading, running and back to idle, where an
 * error may remain.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "apps_manager/card_events.hpp"
#include "apps_manager/catalogue.hpp"
#include "apps_manager/install_state.hpp"
#include "events.hpp"
#include "test_host.hpp"

namespace am = apps_manager;
using Event = am::InstallEvent;
using Phase = am::InstallPhase;
using Kind = am::InstallKind;

namespace {

// The revision defaults to 4, so an accepted event shows as 5 in the expected state and a refused
// one as an unchanged 4.
am::InstallState state(Phase phase, std::optional<Kind> kind = std::nullopt,
                       std::optional<am::InstallError> error = std::nullopt,
                       std::uint64_t revision = 4) {
  return {phase, kind, std::move(error), revision};
}

// Serves both as an old error to be forgotten and as the expected result, so its text must match
// the one given to Event::fail() in the table below.
const am::InstallError FAILED = am::InstallError::failed("Download failed");

}  // namespace

TEST(InstallState, Transitions) {
  struct Case {
    const char* what;
    am::InstallState now;
    Event event;
    bool accepted;
    // Refused rows leave this empty; the loop then compares with the state before the event.
    am::InstallState next;  // when accepted
  };
  // An end carries either an exit code or a signal, and the other one stays empty.
  const auto exited = [](int code) { return Event::end({code, std::nullopt}); };
  const auto killed = [](int signal) { return Event::end({std::nullopt, signal}); };
  const Case cases[] = {
      {"a start from idle downloads and forgets the last error", state(Phase::Idle, {}, FAILED),
       Event::start(Kind::Update), true, state(Phase::Downloading, Kind::Update, {}, 5)},
      {"a second start while downloading is refused",
       state(Phase::Downloading, Kind::Install),
       Event::start(Kind::Update),
       false,
       {}},
      {"a second start while the installer runs is refused",
       state(Phase::Running, Kind::Update),
       Event::start(Kind::Install),
       false,
       {}},
      {"the launch after a download runs the installer", state(Phase::Downloading, Kind::Update),
       Event::launch(), true, state(Phase::Running, Kind::Update, {}, 5)},
      {"a launch without a start changes nothing", state(Phase::Idle), Event::launch(), false, {}},
      {"a launch while running changes nothing",
       state(Phase::Running, Kind::Install),
       Event::launch(),
       false,
       {}},
      {"a failed download is idle with the command's text",
       state(Phase::Downloading, Kind::Install), Event::fail("Download failed"), true,
       state(Phase::Idle, {}, FAILED, 5)},
      {"an installer that cannot be started is idle with the text",
       state(Phase::Running, Kind::Update), Event::fail("Download failed"), true,
       state(Phase::Idle, {}, FAILED, 5)},
      {"a failure while idle changes nothing", state(Phase::Idle), Event::fail("x"), false, {}},
      {"an installer that succeeds leaves no error", state(Phase::Running, Kind::Update), exited(0),
       true, state(Phase::Idle, {}, {}, 5)},
      {"an installer that fails leaves its status", state(Phase::Running, Kind::Update), exited(3),
       true, state(Phase::Idle, {}, am::InstallError::exited(3), 5)},
      {"an installer that is stopped leaves the signal", state(Phase::Running, Kind::Install),
       killed(SIGTERM), true, state(Phase::Idle, {}, am::InstallError::stopped("SIGTERM"), 5)},
      {"a failed installer's last lines stay with its status", state(Phase::Running, Kind::Update),
       Event::end({1, std::nullopt}, "denied"), true,
       state(Phase::Idle, {}, am::InstallError::exited(1, "denied"), 5)},
      {"what a successful installer printed is no error", state(Phase::Running, Kind::Update),
       Event::end({0, std::nullopt}, "done"), true, state(Phase::Idle, {}, {}, 5)},
      {"an end before the launch changes nothing",
       state(Phase::Downloading, Kind::Install),
       exited(0),
       false,
       {}},
      {"an end while idle changes nothing", state(Phase::Idle, {}, FAILED), exited(3), false, {}},
  };
  for (const auto& c : cases) {
    const auto t = am::next_install_state(c.now, c.event);
    EXPECT_EQ(t.accepted, c.accepted) << c.what;
    // A refused event must hand back the state untouched, revision included: an update started
    // while an install downloads leaves downloading, install and 4, not a mix of the two.
    EXPECT_EQ(t.state, c.accepted ? c.next : c.now) << c.what;
  }
}

TEST(InstallState, SignalNamesAndJson) {
  EXPECT_EQ(am::signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(am::signal_name(SIGKILL), "SIGKILL");
  // Real-time signals are reported by number. SIGRTMIN is not a compile-time constant everywhere,
  // so the expected text is built at run time.
  EXPECT_EQ(am::signal_name(SIGRTMIN + 1), "signal " + std::to_string(SIGRTMIN + 1));

  // ordered_json keeps keys in the order they were added, so comparing the dumped text also pins
  // the key order. Kind and error are written as null when unset, not left out.
  const nlohmann::ordered_json idle = am::InstallState{};
  EXPECT_EQ(idle.dump(), R"({"state":"idle","kind":null,"error":null,"revision":0})");
  const nlohmann::ordered_json running = state(Phase::Running, Kind::Update);
  EXPECT_EQ(running.dump(), R"({"state":"running","kind":"update","error":null,"revision":4})");
  // Inside an error, by contrast, fields without a value are left out: exited(3) has a status but
  // no output key.
  const std::pair<am::InstallError, const char*> errors[] = {
      {FAILED, R"({"message":"Download failed"})"},
      {am::InstallError::exited(3), R"({"status":3})"},
      {am::InstallError::stopped("SIGTERM"), R"({"signal":"SIGTERM"})"},
      {am::InstallError::exited(1, "denied"), R"({"status":1,"output":"denied"})"},
  };
  for (const auto& [error, json] : errors) {
    const nlohmann::ordered_json j = state(Phase::Idle, {}, error);
    EXPECT_EQ(j["error"].dump(), json);
  }
}

// Whichever thread comes first moves the application from idle to downloading; the other seven
// then find it downloading and are refused, so the count is 1 for any scheduling.
TEST(InstallState, OneStartWinsAmongMany) {
  am::InstallStates states;
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (states.apply("vornpos", Event::start(Kind::Update)).accepted) ++accepted;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(states.get("vornpos").phase, Phase::Downloading);
  // Each application has its own state.
  EXPECT_EQ(states.get("vornoffice"), am::InstallState{});
  EXPECT_TRUE(states.apply("vornoffice", Event::start(Kind::Install)).accepted);
}

// Two commands start the same application while the first decision is held open: the second
// must wait for it, never decide beside it. Decided by the order of events, not by timing.
TEST(InstallState, ADecisionWaitsForTheOneUnderWay) {
  am::InstallStates states;
  std::mutex m;
  std::condition_variable cv;
  int inside = 0, most = 0;
  bool waited = false, together = false;
  // The first callback runs inside a decision, the second when a call has to wait for a decision
  // under way. Both run on the threads that call apply(), so the mutex guards what they share.
  states.observe(
      [&] {
        std::unique_lock lock(m);
        // Counts the decisions inside at the same moment and keeps the highest count, which must
        // end at 1.
        most = std::max(most, ++inside);
        together = together || inside > 1;
        cv.notify_all();
        // Held until the other decision has waited for this one, or is inside beside it.
        cv.wait(lock, [&] { return waited || together; });
        --inside;
      },
      [&] {
        std::lock_guard lock(m);
        waited = true;
        cv.notify_all();
      });
  std::atomic<int> accepted{0};
  const auto start = [&] {
    if (states.apply("vornpos", Event::start(Kind::Update)).accepted) ++accepted;
  };
  std::thread first(start);
  {
    std::unique_lock lock(m);
    // The second thread starts only after the first is inside its decision. The first cannot leave
    // before the second arrives, since nothing else sets waited, so the overlap is certain.
    cv.wait(lock, [&] { return inside == 1; });
  }
  std::thread second(start);
  first.join();
  second.join();
  EXPECT_EQ(most, 1);
  EXPECT_TRUE(waited);
  EXPECT_EQ(accepted.load(), 1);
}

TEST(InstallState, WindowShownAgainDetectsEveryCardAtMostEveryTenSeconds) {
  TempDir dir;
  TestHost host(dir.path);
  // Nothing installed: the detection asks no server.
  auto catalogue = am::build_catalogue("https://127.0.0.1:9");
  // Points each application at a path in the empty temporary directory, so an installation on the
  // machine running the test cannot change the result.
  for (auto& app : catalogue) app.linux_paths = {(dir.path / app.id).string()};
  am::ProgressThrottle throttle(am::REDETECT_INTERVAL);
  // The time is handed to redetect_on_show(), so the test steps 9 and 10 seconds ahead without
  // sleeping.
  const auto t0 = am::ProgressThrottle::Clock::now();
  // Waits for `expected` cards, or a while when none are expected.
  const auto cards = [&](std::size_t expected) {
    std::vector<std::string> ids;
    if (expected > 0) {
      host.drain_until([&] { return host.events.size() >= expected; });
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (const auto& [event, payload] : host.events) {
      EXPECT_EQ(event, events::APP_CARD);
      ids.push_back(payload["id"].get<std::string>());
    }
    // Cleared so that the next call counts new cards; leftovers would satisfy its wait at once.
    host.events.clear();
    return ids;
  };
  const std::vector<std::string> both{"vornpos", "vornoffice"};
  EXPECT_TRUE(am::redetect_on_show(host, throttle, t0, catalogue));
  EXPECT_EQ(cards(2), both);
  // A refused call does not restart the interval: the call at 10 seconds is accepted, although it
  // comes one second after this one.
  EXPECT_FALSE(am::redetect_on_show(host, throttle, t0 + std::chrono::seconds(9), catalogue));
  EXPECT_EQ(cards(0), std::vector<std::string>{});
  EXPECT_TRUE(am::redetect_on_show(host, throttle, t0 + std::chrono::seconds(10), catalogue));
  EXPECT_EQ(cards(2), both);
}
