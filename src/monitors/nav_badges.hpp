// Sidebar badges: only the Start entry has a rule (clock drift is "bad", low disk is "warn").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/host.hpp"

namespace nav_badges {

enum class Badge { Ok, Warn, Bad };

struct NavBadges {
  std::optional<Badge> start, account, data, apps, other, settings;
};

host::Json to_json(const NavBadges& b);

// Drift above five minutes (strictly) outranks a low disk.
std::optional<Badge> start_badge(std::optional<std::uint64_t> drift_ms, bool disk_low);

// The Start badge from the connection and disk stores; a missing store counts as no problem.
std::optional<Badge> check_start_ok(host::Host& host);

// Computes, logs "Nav badges: emitting ({reason})" and emits "nav-badges".
void emit_nav_badges(host::Host& host, std::string_view reason);

}  // namespace nav_badges
