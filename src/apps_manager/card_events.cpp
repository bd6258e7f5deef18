/*
 * Detects applications and emits their cards as events, one on the caller's thread or the whole
 * catalogue on the runtime.
 */
#include "apps_manager/card_events.hpp"

#include "apps_manager/status.hpp"
#include "events.hpp"

namespace apps_manager {

void emit_card(host::Host& host, const ManagedApp& app, const InstallStates& states) {
  host.emit(events::APP_CARD, host::Json(card_for(app, states)));
}

bool redetect_on_show(host::Host& host, ProgressThrottle& throttle,
                      ProgressThrottle::Clock::time_point now,
                      const std::vector<ManagedApp>& catalogue) {
  if (!throttle.admit(now)) return false;
  // The task has its own copy of the catalogue but only a reference to `host`, which must outlive
  // it.
  host.runtime().spawn([&host, catalogue] {
    for (const auto& app : catalogue) emit_card(host, app);
  });
  return true;
}

}  // namespace apps_manager
