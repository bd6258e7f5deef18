/*
 * Reads the connection and disk values from their stores, derives the badge of the Start entry
 * from them, and emits the badges of all six entries as one JSON object. A badge that is absent is
 * sent as null, which keeps "no badge" apart from "ok".
 */
#include "monitors/nav_badges.hpp"

#include <string>

#include "app_log/app_log.hpp"
#include "events.hpp"
#include "monitors/connection_monitor.hpp"
#include "monitors/disk_monitor.hpp"

namespace nav_badges {
namespace {

host::Json badge_json(const std::optional<Badge>& b) {
  if (!b) return nullptr;
  switch (*b) {
    case Badge::Ok:
      return "ok";
    case Badge::Warn:
      return "warn";
    case Badge::Bad:
      break;
  }
  return "bad";
}

}  // namespace

host::Json to_json(const NavBadges& b) {
  host::Json j;
  j["start"] = badge_json(b.start);
  j["account"] = badge_json(b.account);
  j["data"] = badge_json(b.data);
  j["apps"] = badge_json(b.apps);
  j["other"] = badge_json(b.other);
  j["settings"] = badge_json(b.settings);
  return j;
}

std::optional<Badge> start_badge(std::optional<std::uint64_t> drift_ms, bool disk_low) {
  // Strictly greater: a drift of exactly MAX_DRIFT_MS is not yet bad, and the disk then decides.
  if (drift_ms && *drift_ms > events::MAX_DRIFT_MS) return Badge::Bad;
  if (disk_low) return Badge::Warn;
  return std::nullopt;
}

std::optional<Badge> check_start_ok(host::Host& host) {
  std::optional<std::uint64_t> drift;
  if (auto connection = host.state().get<connection_monitor::ConnectionStore>()) {
    if (const auto d = connection->get().drift_ms) drift = monitors::json_millis(*d);
  }
  // Returns before the disk store is asked, since `start_badge` gives Bad for this drift whatever
  // the disk says.
  if (drift && *drift > events::MAX_DRIFT_MS) return Badge::Bad;
  bool low = false;
  if (auto disk = host.state().get<disk_monitor::DiskStore>()) {
    const auto payload = disk->get();
    // A store that holds no payload counts as not low.
    low = payload && payload->is_low;
  }
  return start_badge(drift, low);
}

void emit_nav_badges(host::Host& host, std::string_view reason) {
  NavBadges badges;
  badges.start = check_start_ok(host);
  app_log::write("INFO", "Nav badges: emitting (" + std::string(reason) + ")");
  host.emit(events::NAV_BADGES, to_json(badges));
}

}  // namespace nav_badges
