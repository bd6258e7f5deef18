#include <gtest/gtest.h>
#include <time.h>

#include "monitors/idle_monitor.hpp"

namespace im = idle_monitor;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

TEST(IdleSeconds, OneDecimalTiesToEven) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0.0"},        {20000, "20.0"}, {20049, "20.0"}, {20050, "20.0"},
      {20051, "20.1"},   {20150, "20.2"}, {2449, "2.4"},   {99950, "100.0"},
      {179999, "180.0"}, {25, "0.0"},     {150, "0.2"},    {250, "0.2"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(im::format_seconds(ms), text) << ms;
}

TEST(IdlePoll, TransitionsAndTheirLines) {
  const auto t0 = im::BootClock::time_point{} + std::chrono::hours(1);
  const milliseconds threshold = seconds(20);
  struct Step {
    milliseconds at;  // boot time after t0
    milliseconds idle;
    bool is_idle;
    im::Change change;
    const char* line;
  };
  const Step steps[] = {
      // The first poll is never a change, even when already idle.
      {milliseconds(0), milliseconds(25000), true, im::Change::None, ""},
      // Active again without a noticed idle start: 0.0 s.
      {seconds(5), milliseconds(3000), false, im::Change::BecameActive,
       "Idle monitor: User became active (was idle for 0.0 s)"},
      {seconds(10), milliseconds(19999), false, im::Change::None, ""},
      // Exactly the threshold is idle.
      {seconds(15), milliseconds(20000), true, im::Change::BecameIdle,
       "Idle monitor: User became idle (is idle for 20.0 s)"},
      {seconds(20), milliseconds(25000), true, im::Change::None, ""},
      // Counted from the poll that noticed the idle state.
      {seconds(195), milliseconds(2400), false, im::Change::BecameActive,
       "Idle monitor: User became active (was idle for 180.0 s)"},
      {seconds(200), milliseconds(22449), true, im::Change::BecameIdle,
       "Idle monitor: User became idle (is idle for 22.4 s)"},
      // Back within the first second: judged active, but silently.
      {seconds(300), milliseconds(300), false, im::Change::None, ""},
      {seconds(305), milliseconds(5300), false, im::Change::None, ""},
  };
  im::Tracker tracker;
  for (const auto& s : steps) {
    const im::Poll poll = im::judge_poll(tracker, s.idle, threshold, t0 + s.at);
    EXPECT_EQ(poll.is_idle, s.is_idle) << s.at.count();
    EXPECT_EQ(poll.change, s.change) << s.at.count();
    EXPECT_EQ(poll.log_line, s.line) << s.at.count();
  }
  // The silent return kept the old idle start; the next idle change replaces it.
  ASSERT_TRUE(tracker.idle_since.has_value());
  EXPECT_EQ(*tracker.idle_since, t0 + seconds(200));
}

// The idle period is timed on the clock that counts suspend. No test here can suspend the machine,
// so this pins the clock read: a reading lies between two of CLOCK_BOOTTIME's, which runs ahead
// of the steady clock by every suspend since boot.
TEST(IdleClock, ReadsTheBootTimeClock) {
  const auto boot = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  for (int i = 0; i < 100; ++i) {
    const auto before = boot();
    const auto read = im::BootClock::now().time_since_epoch();
    const auto after = boot();
    ASSERT_LE(before, read);
    ASSERT_LE(read, after);
  }
}

// Which source a poll reads, and the log: one line whenever the source in use changes, none while
// it stays.
TEST(IdleSource, FirstPresentSourceAndOneLinePerChange) {
  bool service_there = false;
  bool x_answers = true;
  Result<milliseconds> service_reading = milliseconds(4000);
  std::vector<std::string> lines;
  auto read = im::first_present_source(
      {{"the service", [&] { return service_reading; }, [&] { return service_there; }},
       {"X",
        [&]() -> Result<milliseconds> {
          if (!x_answers) return Error{"cannot open the X display"};
          return milliseconds(7000);
        },
        nullptr}},
      [&](std::string_view level, const std::string& line) {
        lines.push_back(std::string(level) + " " + line);
      });
  struct Step {
    bool service;
    bool x;
    std::optional<std::int64_t> ms;  // nothing: the poll reads an error (zero to the monitor)
  };
  const Step steps[] = {
      {false, true, 7000},          {false, true, 7000},  // no service: X, said once
      {false, false, std::nullopt},                       // nothing answers
      {false, false, std::nullopt},                       // still nothing: no second line
      {true, false, 4000},                                // the service appears
  };
  for (const auto& s : steps) {
    service_there = s.service;
    x_answers = s.x;
    const auto r = read();
    ASSERT_EQ(static_cast<bool>(r), s.ms.has_value());
    if (s.ms) {
      EXPECT_EQ(r->count(), *s.ms);
    }
  }
  // A service that is there but fails stays the source: its error reads as zero, X is not asked.
  service_reading = Error{"GetIdletime failed"};
  EXPECT_FALSE(read());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "INFO Idle monitor: idle time from X",
                       "WARN Idle monitor: no idle time source (the service, X: cannot open the X "
                       "display); idle time reads 0",
                       "INFO Idle monitor: idle time from the service",
                   }));
}

TEST(IdlePayload, JsonKeysInOrder) {
  auto store = im::make_idle_store(seconds(20));
  EXPECT_EQ(im::to_json(store->get()).dump(),
            R"({"idleMs":0,"isIdle":false,"thresholdMs":20000,"checkedAtMs":0})");
}

}  // namespace
