// How the program's own update reaches this machine: from the maker's apt repository, with the
// system's software updates, when the program runs from the package and the package's source is
// there; otherwise the user updates it by hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace update_route {

// Where the package puts the program (cmake/Packaging.cmake) and the source its maintainer
// scripts write (packaging/debian/postinst), both under the system's root.
inline constexpr std::string_view PACKAGED_PROGRAM = "/usr/libexec/vornhub/vornhub";
inline constexpr std::string_view APT_SOURCE = "/etc/apt/sources.list.d/vornhub.sources";

// The root the packaged program was installed into ("" for the system itself; dpkg's --root or an
// unpacked tree otherwise), or nothing when `program` is not the packaged program.
std::optional<std::string> package_root(std::string_view program);

// A deb822 source that apt reads: one that no "Enabled: no" turns off.
bool source_enabled(std::string_view sources);

// The decision for one running program: `program` is its own path, the source is looked for
// under the same root.
bool via_system_updates(std::string_view program);

// The same for this process (/proc/self/exe).
bool via_system_updates();

}  // namespace update_route
