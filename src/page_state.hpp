// What only the page holds and must outlive its process (the route, the status lines, the
// progress bar, the sidebar's width): kept here whole, as the page last sent it, and handed back
// when the page starts again. One value for all of it, so a field the page adds needs nothing here.
// Lives as long as the program, not longer: a new start begins afresh.
#pragma once

#include <mutex>
#include <string>

#include "common/host.hpp"
#include "common/result.hpp"

namespace page_state {

// More than any page state needs; a page that sends more is refused rather than kept.
inline constexpr std::size_t MAX_KEPT_BYTES = 64 * 1024;

struct KeptPage {
  std::mutex mutex;
  host::Json value;  // null until the page first keeps something
};

// Replaces what is kept; refused unless an object within MAX_KEPT_BYTES.
Status keep(KeptPage& kept, host::Json value);
// What was kept, null when nothing was.
host::Json kept(KeptPage& kept);
// Sets the route the page starts on next (a notification's page while the page was away).
void set_route(KeptPage& kept, const std::string& route);

}  // namespace page_state
