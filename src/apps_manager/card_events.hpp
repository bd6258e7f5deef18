// Cards the page hears of without asking: an application's card once its installer has ended,
// and every card when the window is shown again, since an install may have happened elsewhere
// (by hand, or by the package manager) while nobody looked.
#pragma once

#include <chrono>
#include <vector>

#include "apps_manager/catalogue.hpp"
#include "apps_manager/downloads.hpp"
#include "apps_manager/install_state.hpp"
#include "common/host.hpp"

namespace apps_manager {

// Every detection asks the apps server, so a window shown again and again detects at most this
// often.
inline constexpr std::chrono::seconds REDETECT_INTERVAL{10};

// Detects the application afresh and emits its card (events::APP_CARD). Waits on the network.
void emit_card(host::Host& host, const ManagedApp& app,
               const InstallStates& states = install_states());

// The window has been shown again at `now`: unless `throttle` (of REDETECT_INTERVAL) holds it
// back, every card is detected afresh on the runtime and emitted. True when that was started.
bool redetect_on_show(host::Host& host, ProgressThrottle& throttle,
                      ProgressThrottle::Clock::time_point now,
                      const std::vector<ManagedApp>& catalogue = MANAGED_APPS);

}  // namespace apps_manager
