// The desktop's proxy settings through GIO's default proxy resolver: GNOME's manual settings with
// their ignored hosts, a PAC file through the desktop's PAC runner, or whatever another desktop's
// GIO module provides.
#pragma once

#include <memory>

#include "net/proxy.hpp"

namespace platform {

// Call on the main thread: the settings' change notices arrive in its main loop, and so do the
// resolver's own, which is why it must first be made there. Lookups then run on any other thread.
std::shared_ptr<net::DesktopProxy> desktop_proxy();

}  // namespace platform
