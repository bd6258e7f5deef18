/*
 * Polls how long the user has been without input and acts when that time crosses the threshold.
 * Each round of the task reads the idle time, puts the reading in the shared IdleStore and emits
 * it, then lets judge_poll compare it with the Tracker kept from earlier rounds. Only a reported
 * change writes the log line and starts follow-up work: going idle runs the disk check, the update
 * check and the badges, coming back only the badges. The reader is passed in, and
 * first_present_source builds one from several sources.
 */
#include "monitors/idle_monitor.hpp"

#include <time.h>

#include <mutex>
#include <thread>

#include "app_log/app_log.hpp"
#include "events.hpp"
#include "monitors/disk_monitor.hpp"
#include "monitors/nav_badges.hpp"
#include "monitors/update_checker.hpp"

namespace idle_monitor {

host::Json to_json(const IdlePayload& p) {
  host::Json j;
  j["idleMs"] = monitors::json_millis(p.idle_ms);
  j["isIdle"] = p.is_idle;
  j["thresholdMs"] = monitors::json_millis(p.threshold_ms);
  j["checkedAtMs"] = monitors::json_millis(p.checked_at_ms);
  return j;
}

// Until the first poll the store holds zeros and not idle, but already the real threshold.
std::shared_ptr<IdleStore> make_idle_store(milliseconds threshold) {
  IdlePayload initial;
  initial.threshold_ms = static_cast<Millis>(threshold.count());
  return std::make_shared<IdleStore>(initial);
}

std::string format_seconds(std::uint64_t ms) {
  std::uint64_t tenths = ms / 100;
  const std::uint64_t rest = ms % 100;
  // Rounds on the remainder below a tenth: 250 ms is a tie at 2 tenths, 2 is even, so 0.2; 350 ms
  // ties at 3 and becomes 0.4. 19960 ms carries over to 20.0.
  if (rest > 50 || (rest == 50 && tenths % 2 == 1)) ++tenths;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

IdleReader first_present_source(std::vector<IdleSource> sources, SourceLog log) {
  struct Choice {
    std::mutex mutex;
    std::optional<std::size_t> logged;  // the source last logged; sources.size() for none
  };
  // Shared because a std::function copies its callable: copies of the reader then log a change of
  // source once between them.
  auto choice = std::make_shared<Choice>();
  return [sources = std::move(sources), log = std::move(log),
          choice]() -> Result<std::chrono::milliseconds> {
    std::optional<std::size_t> in_use;
    Result<milliseconds> reading = Error{"no idle time source"};
    std::string absent;
    for (std::size_t i = 0; i < sources.size() && !in_use; ++i) {
      const IdleSource& source = sources[i];
      if (source.present) {
        if (!source.present()) {
          absent += (absent.empty() ? "" : ", ") + source.name;
          continue;
        }
        in_use = i;
        reading = source.read();
      } else if (auto r = source.read(); r) {
        in_use = i;
        reading = std::move(r);
      } else {
        absent += (absent.empty() ? "" : ", ") + source.name + ": " + r.error();
      }
    }
    const std::size_t now = in_use.value_or(sources.size());
    std::lock_guard lock(choice->mutex);
    if (choice->logged != now) {
      choice->logged = now;
      if (log && in_use) log("INFO", "Idle monitor: idle time from " + sources[now].name);
      if (log && !in_use) {
        log("WARN", "Idle monitor: no idle time source (" + absent + "); idle time reads 0");
      }
    }
    return reading;
  };
}

// The first poll has no previous state, so it only sets the baseline and reports no change.
Poll judge_poll(Tracker& tracker, milliseconds idle_time, milliseconds threshold,
                BootClock::time_point now) {
  Poll poll;
  poll.is_idle = idle_time >= threshold;
  const bool changed = tracker.previous_idle && *tracker.previous_idle != poll.is_idle &&
                       idle_time >= std::chrono::seconds(1);
  if (changed && poll.is_idle) {
    // Timed from the poll that noticed the crossing, not from the last input, so the length logged
    // on return leaves out the time before it.
    tracker.idle_since = now;
    poll.change = Change::BecameIdle;
    poll.log_line = "Idle monitor: User became idle (is idle for " +
                    format_seconds(static_cast<std::uint64_t>(idle_time.count())) + " s)";
  } else if (changed) {
    std::uint64_t was = 0;
    if (tracker.idle_since && now > *tracker.idle_since) {
      was = static_cast<std::uint64_t>(
          std::chrono::duration_cast<milliseconds>(now - *tracker.idle_since).count());
    }
    poll.change = Change::BecameActive;
    poll.log_line = "Idle monitor: User became active (was idle for " + format_seconds(was) + " s)";
    tracker.idle_since.reset();
  }
  tracker.previous_idle = poll.is_idle;
  return poll;
}

// Without a registered store no task starts. The task loops without end and keeps a reference to
// the host, so the host must outlive it.
void start_idle_monitor(host::Host& host, milliseconds threshold, milliseconds interval,
                        IdleReader reader) {
  auto store = host.state().get<IdleStore>();
  if (!store) return;
  host.runtime().spawn([&host, store, threshold, interval, reader = std::move(reader)] {
    Tracker tracker;
    for (;;) {
      const auto read = reader ? reader() : Result<milliseconds>(Error{"no idle reader"});
      // A missing reader, an error or a negative time counts as 0, which is active for any
      // threshold above zero.
      const milliseconds idle = read && read->count() >= 0 ? *read : milliseconds(0);
      const auto now = BootClock::now();
      IdlePayload payload;
      payload.idle_ms = static_cast<Millis>(idle.count());
      payload.is_idle = idle >= threshold;
      payload.threshold_ms = static_cast<Millis>(threshold.count());
      payload.checked_at_ms = monitors::now_millis();
      // Stored before it is emitted, so a listener that looks in the store does not find the poll
      // before this one.
      store->set(payload);
      host.emit(events::USER_IDLE, to_json(payload));

      const Poll poll = judge_poll(tracker, idle, threshold, now);
      if (!poll.log_line.empty()) app_log::write("INFO", poll.log_line);
      if (poll.change == Change::BecameIdle) {
        disk_monitor::check_and_emit_disk_space(host, "idle");
        update_checker::trigger_check(host, "idle");
        // In a task of its own, so the next poll does not wait for the badges.
        host.runtime().spawn([&host] { nav_badges::emit_nav_badges(host, "idle"); });
      } else if (poll.change == Change::BecameActive) {
        host.runtime().spawn([&host] { nav_badges::emit_nav_badges(host, "active"); });
      }
      std::this_thread::sleep_for(interval);
    }
  });
}

}  // namespace idle_monitor
