// The user's idle time, polled; the change between idle and active drives the disk check, the
// update check and the navigation badges.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/host.hpp"
#include "monitors/store.hpp"

namespace idle_monitor {

using monitors::Millis;
using std::chrono::milliseconds;

struct IdlePayload {
  Millis idle_ms = 0;
  bool is_idle = false;
  Millis threshold_ms = 0;
  Millis checked_at_ms = 0;
};

host::Json to_json(const IdlePayload& p);

using IdleStore = monitors::Store<IdlePayload>;

std::shared_ptr<IdleStore> make_idle_store(milliseconds threshold);

// Time since the last keyboard or pointer input, or an error.
using IdleReader = std::function<Result<milliseconds>()>;

// One place the idle time can come from. `present` says whether it is there at all; without it,
// the source counts as there when its reading succeeds.
struct IdleSource {
  std::string name;
  IdleReader read;
  std::function<bool()> present;
};

// Receives the log line when the source in use changes: the first one found, or that none is.
using SourceLog = std::function<void(std::string_view level, const std::string& line)>;

// A reader that takes each poll from the first source present, in the order given. A source that
// is present but fails is still the one in use: its error reads as zero, as before.
IdleReader first_present_source(std::vector<IdleSource> sources, SourceLog log);

// "20.0": milliseconds as seconds with one decimal, an exact tie going to the even digit.
std::string format_seconds(std::uint64_t ms);

// The kernel's boot-time clock: like the steady clock immune to wall-clock steps, but it keeps
// counting while the machine is suspended, and a night asleep is time spent idle.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// What the monitor remembers between polls. The idle period is timed on the boot-time clock.
struct Tracker {
  std::optional<bool> previous_idle;
  std::optional<BootClock::time_point> idle_since;
};

enum class Change { None, BecameIdle, BecameActive };

struct Poll {
  bool is_idle = false;
  Change change = Change::None;
  std::string log_line;  // empty when nothing is logged
};

// One poll's judgement and the change it makes, if any.
Poll judge_poll(Tracker& tracker, milliseconds idle_time, milliseconds threshold,
                BootClock::time_point now);

// Starts the monitor task; the store must be registered. Returns at once.
void start_idle_monitor(host::Host& host, milliseconds threshold, milliseconds interval,
                        IdleReader reader);

}  // namespace idle_monitor
