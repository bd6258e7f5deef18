// The desktop's proxy settings through GIO's default proxy resolver: GNOME's manual settings with
// their ignored hosts, a PAC file through the desktop's PAC runner, or whatever another desktop's
// GIO module provides.
#pragma once

#include <memory>

#include "net/proxy.hpp"

namespace platform {

// Call on the main thread: the settings' change notices arrive in its main loop. Lookups run on
// other threads, none with a context of its own pushed, so that the resolver, made at the first
// lookup, watches from the main loop too.
std::shared_ptr<net::DesktopProxy> desktop_proxy();

}  // namespace platform
