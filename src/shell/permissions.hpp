// The bridge's permission checks: which shell operations a window may call, and the opener's
// path scope (the fetch scope is shell/url_scope.hpp, the opener's URLs shell/opener_url.hpp).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "common/result.hpp"
#include "config/app_config.hpp"

namespace shell {

// "plugin:<service>|<op>" split in two; an error for any other shape.
struct ShellOp {
  std::string service;
  std::string op;
};
Result<ShellOp> parse_shell_op(std::string_view command);

// Admits `op` when the window is the one the set is granted to and the set has its row.
Status check_permission(std::string_view window_label,
                        std::span<const commands::ShellOperation> granted, const ShellOp& op);

// True when `path` names the same file as `allowed`: "." and ".." taken away as written (as the
// opener does), then links resolved.
bool path_in_scope(const std::filesystem::path& path, const std::filesystem::path& allowed);

// What a scope is checked against: the application data directory (or why it has none) and the
// configured fetch patterns.
struct ScopeLimits {
  Result<std::filesystem::path> app_data;
  std::span<const std::string> fetch_patterns;
  std::span<const std::string> link_hosts;  // the sites the opener may hand to the browser
};

// Whether a shell operation's arguments stay within its scope; the error is the operation's
// answer and names what was refused.
Status admit_scope(commands::Scope scope, const commands::Json& args, const ScopeLimits& limits);

}  // namespace shell
